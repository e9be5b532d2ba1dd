#pragma once
// Files named in UTF-8 (the platform's edge: UTF-16 names on Windows), and texts written to them whole: in
// chunks as they are produced (a report at a million files is tens of megabytes, never built whole), to a
// temporary file beside the target, then renamed over it, so that a reader finds the old content or all of
// the new.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace vestrel {

// fopen of a UTF-8 file name.
std::FILE* open_file(const std::string& path, const char* mode);

// Creates `path` for writing (binary), failing when a file of that name exists already (O_EXCL; CREATE_NEW on
// Windows), so that a file planted in advance is never written through. `exists` tells that failure apart;
// errno says why it failed.
std::FILE* create_new_file(const std::string& path, bool& exists);

// Flushes `file` and asks the system to put its data on the disk (fsync; FlushFileBuffers).
bool sync_file(std::FILE* file);

// Removes the file `path`; whether it did.
bool remove_file(const std::string& path);

// Replaces `to` by `from` in one step (the rename of POSIX; MoveFileEx with replacement on Windows).
bool replace_file(const std::string& from, const std::string& to);

// This process's id, for names of temporary files.
unsigned long process_id();

// Collects text and hands it on in chunks of about `chunk` bytes. After a failed hand-over the rest is
// dropped and finish() says false.
class ChunkWriter {
public:
    using Sink = std::function<bool(std::string_view)>;
    explicit ChunkWriter(Sink sink, std::size_t chunk = 64 * 1024);
    void write(std::string_view text);
    void put(char c);
    // Hands on what is left; whether every hand-over succeeded.
    bool finish();

private:
    void flush();
    Sink sink_;
    std::size_t chunk_;
    std::string buffer_;
    bool ok_ = true;
};

// Writes what `body` puts out to `path` so that the file holds either its old content or all of it. False
// with a message when it cannot.
bool write_file_atomically(const std::string& path, const std::function<void(ChunkWriter&)>& body,
                           std::string& message);
bool write_file_atomically(const std::string& path, const std::string& text, std::string& message);

} // namespace vestrel
