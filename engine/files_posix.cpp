/*
 * Implements the file calls for POSIX systems: UTF-8 paths go to the system unchanged, and each
 * call reports failure as false or a null FILE*, with errno left as the system set it.
 */
#include "engine/files.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vestrel {

std::FILE* open_file(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::FILE* create_new_file(const std::string& path, bool& exists) {
    exists = false;
    // O_EXCL makes open fail with EEXIST when the name is taken, which sets `exists` for the
    // caller's retry loop; O_CLOEXEC keeps the descriptor out of child processes.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        exists = errno == EEXIST;
        return nullptr;
    }
    std::FILE* file = ::fdopen(descriptor, "wb");
    if (file == nullptr)
        ::close(descriptor);
    return file;
}

bool sync_file(std::FILE* file) {
    return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
}

bool remove_file(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool replace_file(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

unsigned long process_id() {
    return static_cast<unsigned long>(::getpid());
}

} // namespace vestrel
