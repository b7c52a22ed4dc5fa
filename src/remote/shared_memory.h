// Memory shared between the plugin and a helper process, named so that the other side can open
// it: POSIX shm_open, Windows named file mappings ("Local\" namespace). One small implementation
// file per platform (shared_memory_posix.cpp, shared_memory_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quirra::remote {

class SharedMemory {
public:
    // A new zeroed block of at least bytes under a fresh name no other block has (it carries the
    // process id, a counter and random bits), readable and writable by this user only. The
    // creator owns the name: it is removed when the creator's object is destroyed (on Windows the
    // block lives while any side has it open). Null when the system refuses (bytes 0 included).
    static std::unique_ptr<SharedMemory> create(size_t bytes);
    // Opens a block another process created, mapping exactly bytes of it. Null when there is no
    // block of that name or it is smaller than bytes. The name is checked to be one create()
    // makes (letters, digits and '-' after the fixed prefix) before the system sees it.
    static std::unique_ptr<SharedMemory> open(const std::string& name, size_t bytes);

    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // No other process can open the block by its name from now on, while those that have it
    // mapped keep it (POSIX removes the name; on Windows the block goes with its last handle
    // anyway). Either side may do it: the side that opens a block takes its name away at once,
    // so that a host that ends without destroying its blocks leaves nothing behind.
    void removeName();

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    const std::string& name() const { return name_; }

private:
    SharedMemory() = default;
    // The object for a mapping made (shared_memory.cpp; the platform files make the mappings).
    static std::unique_ptr<SharedMemory> adopt(uint8_t* data, size_t size, std::string name, bool owner,
                                               intptr_t handle);
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    std::string name_;
    bool owner_ = false;
    intptr_t handle_ = -1;  // the descriptor or mapping handle
};

}  // namespace quirra::remote
