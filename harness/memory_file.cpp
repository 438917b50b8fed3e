/*
 * Implements a host's file operations as plain functions over a byte vector, reached through the
 * table the constructor fills. An operation recovers its MemoryFile from the HostFile address,
 * counts the call, asks Fails whether to refuse it, and only then uses the position they share.
 * The result is 0 for success and 1 for refusal.
 */
#include "harness/memory_file.h"

#include <algorithm>
#include <cstring>

namespace harness {

namespace {

MemoryFile& Of(HostFile* file) { return *reinterpret_cast<MemoryFile*>(file); }

// After the call is counted: whether it fails.
bool Fails(const MemoryFile& f, bool always) { return always || (f.failCall != 0 && f.counts.Total() == f.failCall); }

int Read(HostFile* file, void* dest, std::uint32_t count, std::uint32_t* got) {
    MemoryFile& f = Of(file);
    // Counted before Fails looks, because failCall is compared with the total over all operations:
    // with failCall 3, after one Query and one Seek this read is the third call and fails, leaving
    // *got and the position untouched.
    ++f.counts.reads;
    if (Fails(f, f.readFails)) return 1;
    const auto size = static_cast<std::int64_t>(f.bytes.size());
    // With 10 bytes, position 8 and count 5, n is 2. At or past the end n is 0 and the read still
    // succeeds, with *got 0.
    std::int64_t n = std::clamp<std::int64_t>(size - f.position, 0, count);
    if (f.options.maxPerRead != 0) n = std::min<std::int64_t>(n, f.options.maxPerRead);
    if (n > 0) std::memcpy(dest, f.bytes.data() + f.position, static_cast<std::size_t>(n));
    f.position += n;
    f.counts.bytesRead += static_cast<std::uint64_t>(n);
    *got = static_cast<std::uint32_t>(n);
    return 0;
}

int MoveTo(MemoryFile& f, std::int64_t target) {
    if (target < 0) return 1;
    f.position = target;
    return 0;
}

int Seek(HostFile* file, std::int32_t mode, std::int32_t position) {
    MemoryFile& f = Of(file);
    ++f.counts.seeks;
    if (Fails(f, f.seekFails)) return 1;
    if (mode == 0) return MoveTo(f, position);
    // Mode 2 counts from the end: 10 bytes and position -3 give 7. MoveTo refuses only targets
    // below 0, so a position past the end is accepted.
    if (mode == 2) return MoveTo(f, static_cast<std::int64_t>(f.bytes.size()) + position);
    return 1;
}

int Tell(HostFile* file, std::uint32_t* position) {
    MemoryFile& f = Of(file);
    ++f.counts.tells;
    if (Fails(f, f.tellFails)) return 1;
    *position = static_cast<std::uint32_t>(f.position);
    return 0;
}

int Query(HostFile* file, std::int32_t code, intptr_t) {
    MemoryFile& f = Of(file);
    ++f.counts.queries;
    if (Fails(f, f.queryFails)) return 1;
    return code == HOST_QUERY_64BIT && f.options.allows64 ? 0 : 1;
}

int Seek64(HostFile* file, std::int32_t mode, std::int64_t position) {
    MemoryFile& f = Of(file);
    ++f.counts.seek64s;
    if (Fails(f, f.seekFails) || mode != 0) return 1;
    return MoveTo(f, position);
}

int Tell64(HostFile* file, std::int64_t* position) {
    MemoryFile& f = Of(file);
    ++f.counts.tell64s;
    if (Fails(f, f.tellFails)) return 1;
    *position = f.position;
    return 0;
}

}  // namespace

MemoryFile::MemoryFile(std::vector<std::uint8_t> content, MemoryFileOptions opts)
    : ops{nullptr, &Read, nullptr, &Seek, &Tell, &Query, nullptr, nullptr, nullptr},
      bytes(std::move(content)),
      position(opts.startPosition),
      options(opts) {
    SetHas64(opts.has64);
}

void MemoryFile::SetHas64(bool present) {
    options.has64 = present;
    // The constructor relies on this to fill the two entries its initializer left null.
    ops.seek64 = present ? &Seek64 : nullptr;
    ops.tell64 = present ? &Tell64 : nullptr;
}

}  // namespace harness
