// The host's file object (HostFile) over a C++ object: the one adapter of
// every file object of ours, over a file on disk (FdFile), bytes in memory
// (MemoryFile) or a librevenge stream (the bridge's StreamFile).
//
// It keeps the position and answers the module's seek, tell and query as a
// file does: a seek from the start or from the end to any position that is
// not negative, past the end too, where reads then give nothing; tell fails
// for a position the 32-bit call cannot hold. A subclass only says how large
// the document is and places bytes; one that must fail on demand (a test's
// host) says so before each operation.
#pragma once

#include <cstdint>

#include "enable4/host/host_file.h"

namespace hostcore {

struct FileBehaviour {
    std::uint32_t maxPerRead = 0;  // 0 = as many bytes as asked
    bool allows64 = true;          // Query code 24 answers 0
};

class FileObject {
public:
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    HostFile* file() { return &ops_.file; }
    std::int64_t position() const { return position_; }
    // Moves the position as the host itself might between the module's calls.
    void MoveTo(std::int64_t position) { position_ = position; }

protected:
    enum class Operation { kRead, kSeek, kTell, kQuery, kSeek64, kTell64 };

    explicit FileObject(FileBehaviour behaviour = {});
    virtual ~FileObject() = default;

    // The document's size: reads end there.
    virtual std::int64_t Size() const = 0;
    // Places up to count bytes of the document at dest from position
    // (count >= 1 and position + count <= Size()) and answers 0 (no bytes:
    // nothing more to read), or answers 1 when the bytes cannot be had.
    virtual int ReadAt(std::int64_t position, void* dest, std::uint32_t count, std::uint32_t* got) = 0;
    // Before each operation: true when it is to fail.
    virtual bool Fails(Operation /*op*/) { return false; }
    virtual FileBehaviour Behaviour() const { return behaviour_; }
    // Offers the 64-bit operations or takes them away (null slots).
    void SetHas64(bool present);

private:
    // A HostFile may carry members of its host's after its operations: here
    // the object it belongs to.
    struct Ops {
        HostFile file;
        FileObject* owner;
    };
    static FileObject& Of(HostFile* f) { return *reinterpret_cast<Ops*>(f)->owner; }
    static int Read(HostFile* f, void* dest, std::uint32_t count, std::uint32_t* got);
    static int Seek(HostFile* f, std::int32_t mode, std::int32_t position);
    static int Tell(HostFile* f, std::uint32_t* position);
    static int Query(HostFile* f, std::int32_t code, intptr_t arg);
    static int Seek64(HostFile* f, std::int32_t mode, std::int64_t position);
    static int Tell64(HostFile* f, std::int64_t* position);

    Ops ops_;
    FileBehaviour behaviour_;
    std::int64_t position_ = 0;
};

}  // namespace hostcore
