/*
 * Answers a HostFile's operations from a C++ object. Each static function gets back to its object
 * through Of, asks Fails first, and then works on the one position that the 32-bit and 64-bit
 * calls share. Only Read needs the subclass's ReadAt; seeking and telling touch no bytes.
 */
#include "hostcore/file_object.h"

namespace hostcore {

// Of casts the HostFile pointer to Ops, which works only while file is the first member of Ops.
FileObject::FileObject(FileBehaviour behaviour)
    : ops_{{nullptr, &Read, nullptr, &Seek, &Tell, &Query, nullptr, &Seek64, &Tell64}, this}, behaviour_(behaviour) {}

void FileObject::SetHas64(bool present) {
    ops_.file.seek64 = present ? &Seek64 : nullptr;
    ops_.file.tell64 = present ? &Tell64 : nullptr;
}

int FileObject::Read(HostFile* f, void* dest, std::uint32_t count, std::uint32_t* got) {
    FileObject& self = Of(f);
    *got = 0;
    if (self.Fails(Operation::kRead)) return 1;
    const std::uint32_t most = self.Behaviour().maxPerRead;
    if (most != 0 && count > most) count = most;
    const std::int64_t size = self.Size();
    // At or past the end the read succeeds with *got at 0, so the end is not an error.
    if (self.position_ >= size || count == 0) return 0;
    // With size 1000 and position 900, a request for 512 becomes 100.
    if (count > size - self.position_) count = static_cast<std::uint32_t>(size - self.position_);
    if (self.ReadAt(self.position_, dest, count, got) != 0) {
        *got = 0;
        return 1;
    }
    // Moves by what was placed, not by what was asked, so the next read continues after a short
    // one.
    self.position_ += *got;
    return 0;
}

int FileObject::Seek(HostFile* f, std::int32_t mode, std::int32_t position) {
    FileObject& self = Of(f);
    if (self.Fails(Operation::kSeek)) return 1;
    std::int64_t target;
    if (mode == 0) {
        target = position;
    } else if (mode == 2) {
        // From the end the offset is normally negative: size 1000 and -128 give 872. A refused
        // seek leaves the position as it was.
        target = self.Size() + position;
    } else {
        return 1;
    }
    if (target < 0) return 1;
    self.position_ = target;
    return 0;
}

int FileObject::Tell(HostFile* f, std::uint32_t* position) {
    FileObject& self = Of(f);
    if (self.Fails(Operation::kTell) || self.position_ < 0 || self.position_ > 0xFFFFFFFF) return 1;
    *position = static_cast<std::uint32_t>(self.position_);
    return 0;
}

int FileObject::Query(HostFile* f, std::int32_t code, intptr_t) {
    FileObject& self = Of(f);
    if (self.Fails(Operation::kQuery)) return 1;
    return code == HOST_QUERY_64BIT && self.Behaviour().allows64 ? 0 : 1;
}

int FileObject::Seek64(HostFile* f, std::int32_t mode, std::int64_t position) {
    FileObject& self = Of(f);
    if (self.Fails(Operation::kSeek64) || mode != 0 || position < 0) return 1;
    self.position_ = position;
    return 0;
}

int FileObject::Tell64(HostFile* f, std::int64_t* position) {
    FileObject& self = Of(f);
    if (self.Fails(Operation::kTell64)) return 1;
    *position = self.position_;
    return 0;
}

}  // namespace hostcore
