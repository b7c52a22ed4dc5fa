// Named shared memory on POSIX: shm_open, ftruncate, mmap; the creator unlinks the name.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "remote/shared_memory.h"
#include "remote/shared_memory_name.h"
#include "remote/system_random.h"

namespace quirra::remote {

namespace {

// shm_open's names start with one '/' and hold no other.
constexpr std::string_view kPrefix = "/quirra-";

std::atomic<uint64_t> blocksMade{0};

// Maps bytes of the open descriptor, then closes it (the mapping holds the block).
uint8_t* mapAndClose(int fd, size_t bytes) {
    void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return address == MAP_FAILED ? nullptr : static_cast<uint8_t*>(address);
}

}  // namespace

uint64_t systemRandomBits() {
    uint64_t bits = 0;
    auto* bytes = reinterpret_cast<uint8_t*>(&bits);
    size_t got = 0;
    while (got < sizeof bits) {
        const ssize_t n = getrandom(bytes + got, sizeof bits - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (errno != EINTR) {
            return 0;
        }
    }
    return bits;
}

std::unique_ptr<SharedMemory> SharedMemory::create(size_t bytes) {
    if (bytes == 0 || bytes > static_cast<size_t>(INT64_MAX)) return nullptr;
    const uint64_t random = systemRandomBits();
    if (random == 0) return nullptr;  // a guessable name is not one to share
    const std::string name =
        sharedMemoryName(kPrefix, static_cast<int64_t>(getpid()), ++blocksMade, random);
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        close(fd);
        shm_unlink(name.c_str());
        return nullptr;
    }
    uint8_t* data = mapAndClose(fd, bytes);
    if (data == nullptr) {
        shm_unlink(name.c_str());
        return nullptr;
    }
    return adopt(data, bytes, name, true, -1);
}

std::unique_ptr<SharedMemory> SharedMemory::open(const std::string& name, size_t bytes) {
    if (bytes == 0 || !isSharedMemoryName(kPrefix, name)) return nullptr;
    const int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) return nullptr;
    struct stat info {};
    // Smaller than asked would fault on the first touch past its end; another user's block is
    // not one of ours.
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid() || info.st_size < 0 ||
        static_cast<uint64_t>(info.st_size) < bytes) {
        close(fd);
        return nullptr;
    }
    uint8_t* data = mapAndClose(fd, bytes);
    if (data == nullptr) return nullptr;
    return adopt(data, bytes, name, false, -1);
}

void SharedMemory::removeName() {
    if (!name_.empty() && data_ != nullptr) shm_unlink(name_.c_str());  // ENOENT once the other side did
    owner_ = false;
}

SharedMemory::~SharedMemory() {
    if (data_ != nullptr) munmap(data_, size_);
    if (owner_) shm_unlink(name_.c_str());
}

}  // namespace quirra::remote
