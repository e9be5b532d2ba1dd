#include "engine/files.h"

#include <cerrno>
#include <cstring>

namespace vestrel {

ChunkWriter::ChunkWriter(Sink sink, std::size_t chunk) : sink_(std::move(sink)), chunk_(chunk) {
    buffer_.reserve(chunk_);
}

void ChunkWriter::write(std::string_view text) {
    if (buffer_.size() + text.size() > chunk_)
        flush();
    if (text.size() >= chunk_) {
        if (ok_)
            ok_ = sink_(text);
        return;
    }
    buffer_.append(text);
}

void ChunkWriter::put(char c) {
    if (buffer_.size() >= chunk_)
        flush();
    buffer_.push_back(c);
}

void ChunkWriter::flush() {
    if (ok_ && !buffer_.empty())
        ok_ = sink_(buffer_);
    buffer_.clear();
}

bool ChunkWriter::finish() {
    flush();
    return ok_;
}

bool write_file_atomically(const std::string& path, const std::function<void(ChunkWriter&)>& body,
                           std::string& message) {
    // A name of our own beside the target, created exclusively: a file or link planted under a guessable
    // name is never written through, and a name in use is passed over.
    std::string temporary;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(process_id()) + "-" + std::to_string(attempt);
        bool exists = false;
        file = create_new_file(temporary, exists);
        if (file == nullptr && !exists) {
            message = "cannot create " + temporary + ": " + std::strerror(errno);
            return false;
        }
    }
    if (file == nullptr) {
        message = "cannot create a temporary file beside " + path;
        return false;
    }
    ChunkWriter out([file](std::string_view text) {
        return std::fwrite(text.data(), 1, text.size(), file) == text.size();
    });
    try {
        body(out);
    } catch (...) {
        std::fclose(file);
        remove_file(temporary);
        throw;
    }
    bool ok = out.finish();
    // On the disk before the rename, so that a crash leaves the old file or the whole new one.
    ok = sync_file(file) && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        remove_file(temporary);
        message = "cannot write " + temporary;
        return false;
    }
    if (!replace_file(temporary, path)) {
        remove_file(temporary);
        message = "cannot replace " + path;
        return false;
    }
    return true;
}

bool write_file_atomically(const std::string& path, const std::string& text, std::string& message) {
    return write_file_atomically(
        path, [&](ChunkWriter& out) { out.write(text); }, message);
}

} // namespace vestrel
