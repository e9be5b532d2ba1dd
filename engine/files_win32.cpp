/*
 * Implements the file calls on Windows: every UTF-8 path is converted to UTF-16 and handed to the
 * wide API. create_new_file goes from a Win32 handle to a C runtime descriptor to a FILE*, and
 * turns the Win32 error into errno, so callers build messages with strerror as they do on POSIX.
 */
#include "engine/files.h"

#include "web/encodings.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace vestrel {

namespace {

std::wstring wide(const std::string& utf8) {
    // 65001 is the UTF-8 code page. A trailing NUL unit left by the conversion is dropped so it
    // does not end up inside the name; copying unit by unit into a wstring works because wchar_t
    // is 16 bits on Windows.
    std::u16string units = multibyte_to_utf16(utf8, 65001);
    if (!units.empty() && units.back() == u'\0')
        units.pop_back();
    return std::wstring(units.begin(), units.end());
}

// What a failed file call's error is in errno's terms, for messages made with strerror.
int errno_of(DWORD error) {
    // Errors not listed become EIO, so any other failure still gives strerror a message.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
        return EINVAL;
    default:
        return EIO;
    }
}

} // namespace

std::FILE* open_file(const std::string& path, const char* mode) {
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

std::FILE* create_new_file(const std::string& path, bool& exists) {
    exists = false;
    // Share mode 0 opens the file for this handle alone, and CREATE_NEW fails with
    // ERROR_FILE_EXISTS when the name is already in use.
    HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        errno = errno_of(error);
        return nullptr;
    }
    // Once _open_osfhandle succeeds the descriptor owns the handle, so later failures close it
    // with _close; only when it fails is the handle closed with CloseHandle.
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, "wb");
    if (file == nullptr)
        _close(descriptor);
    return file;
}

bool sync_file(std::FILE* file) {
    if (std::fflush(file) != 0)
        return false;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    // _get_osfhandle gives INVALID_HANDLE_VALUE for a bad descriptor, so that is checked before
    // FlushFileBuffers.
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

bool remove_file(const std::string& path) {
    return DeleteFileW(wide(path).c_str()) != 0;
}

bool replace_file(const std::string& from, const std::string& to) {
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk.
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

unsigned long process_id() {
    return GetCurrentProcessId();
}

} // namespace vestrel
