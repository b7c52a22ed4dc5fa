// Named shared memory on Windows: a section backed by the paging file in the session's "Local\"
// namespace. The section lives while any side has it open or mapped.
#include <windows.h>
// After windows.h: RtlGenRandom (SystemFunction036 in advapi32, which every program links).
#include <ntsecapi.h>

#include <atomic>
#include <cstdint>
#include <string_view>

#include "doc/text.h"
#include "remote/shared_memory.h"
#include "remote/shared_memory_name.h"
#include "remote/system_random.h"

namespace quirra::remote {

namespace {

constexpr std::string_view kPrefix = "Local\\quirra-";

std::atomic<uint64_t> blocksMade{0};

uint8_t* mapView(HANDLE section, size_t bytes) {
    return static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, bytes));
}

}  // namespace

uint64_t systemRandomBits() {
    uint64_t bits = 0;
    return RtlGenRandom(&bits, sizeof bits) ? bits : 0;
}

std::unique_ptr<SharedMemory> SharedMemory::create(size_t bytes) {
    if (bytes == 0) return nullptr;
    const uint64_t random = systemRandomBits();
    if (random == 0) return nullptr;  // a guessable name is not one to share
    const std::string name =
        sharedMemoryName(kPrefix, static_cast<int64_t>(GetCurrentProcessId()), ++blocksMade, random);
    const uint64_t size = bytes;
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                        static_cast<DWORD>(size & 0xFFFFFFFFu), utf8ToWide(name).c_str());
    if (section == nullptr) return nullptr;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {  // someone else's under our name: not ours to use
        CloseHandle(section);
        return nullptr;
    }
    uint8_t* data = mapView(section, bytes);
    if (data == nullptr) {
        CloseHandle(section);
        return nullptr;
    }
    return adopt(data, bytes, name, true, reinterpret_cast<intptr_t>(section));
}

std::unique_ptr<SharedMemory> SharedMemory::open(const std::string& name, size_t bytes) {
    if (bytes == 0 || !isSharedMemoryName(kPrefix, name)) return nullptr;
    HANDLE section = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, utf8ToWide(name).c_str());
    if (section == nullptr) return nullptr;
    // A view past the section's end is refused by the system (sections end on a page).
    uint8_t* data = mapView(section, bytes);
    if (data == nullptr) {
        CloseHandle(section);
        return nullptr;
    }
    return adopt(data, bytes, name, false, reinterpret_cast<intptr_t>(section));
}

// A section's name goes with its last handle.
void SharedMemory::removeName() { owner_ = false; }

SharedMemory::~SharedMemory() {
    if (data_ != nullptr) UnmapViewOfFile(data_);
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace quirra::remote
