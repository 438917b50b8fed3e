// The buffered input stream over the host's file object.
//
// One buffer of fixed capacity, filled by whole-buffer reads. The decoder
// takes bytes with ReadByte (a decrement, a sign test and a load), notes
// positions, steps back over bytes it only looked at and jumps to record
// ends; a seek that lands inside the buffer costs no host call. The host is
// asked only when the buffer is used up or a seek leaves it, and every refill
// first asks where the host stands, so the host may move its file object
// between calls.
//
// Invariant: the position of the next byte is bufferStart + bytesValid -
// bytesLeft; while bytesLeft >= 0, cursor = buffer + bytesValid - bytesLeft.
// After the end of the input or a host failure, bytesValid and bytesLeft are
// 0 and the position is where the read was tried; nothing marks the stream as
// ended, so the next ReadByte asks the host again.
#pragma once

#include <cstdint>

#include "filter/en4_filter.h"

struct En4Stream {
    std::int32_t bytesLeft;   // bytes of the buffer not yet taken
    std::uint32_t bytesValid; // bytes the last Read placed in the buffer
    std::int64_t bufferStart; // file position of buffer[0]
    std::uint8_t* cursor;     // the next byte to take
    HostFile* file;           // the host's, not owned
    std::uint8_t* buffer;     // capacity bytes, owned
    std::uint32_t capacity;
};

static_assert(sizeof(En4Stream) == 48);
static_assert(offsetof(En4Stream, bytesLeft) == 0);
static_assert(offsetof(En4Stream, bytesValid) == 4);
static_assert(offsetof(En4Stream, bufferStart) == 8);
static_assert(offsetof(En4Stream, cursor) == 16);
static_assert(offsetof(En4Stream, file) == 24);
static_assert(offsetof(En4Stream, buffer) == 32);
static_assert(offsetof(En4Stream, capacity) == 40);

namespace en4 {

inline constexpr int kEndOfInput = -1;
inline constexpr std::uint32_t kDefaultCapacity = 2048;

enum SeekMode : std::uint16_t { kFromStart = 0, kFromCurrent = 1, kFromEnd = 2 };

// Fills the buffer from the host at the position where the old content ended.
// Gives the first new byte, or -1 at the end of the input or on a host failure.
int RefillBuffer(En4Stream* stream);

// Contract: gives the next byte (0 to 255) or -1 when the input is exhausted
// or the host's file object failed. Calls the host only when the buffer is
// used up. Never reads outside the buffer.
inline int ReadByte(En4Stream* stream) {
    if (--stream->bytesLeft >= 0) return *stream->cursor++;
    return RefillBuffer(stream);
}

// Gives back the byte just taken, so the next ReadByte yields it again. After
// a ReadByte that gave -1 it does nothing: the stream stays at the end.
void UnreadByte(En4Stream* stream);

// A little-endian u16 from the record's stream; a missing byte enters the sum
// low + 256 * high as -1 (0xFEFF when both are missing).
std::uint16_t ReadWord(En4Proc* proc);

std::uint32_t CurrentPosition(const En4Stream* stream);

// 0 = done; -1 = the host's file object failed (a failed mode-0 or mode-1
// seek still moves the stream, and the next refill seeks again).
int SeekStream(En4Stream* stream, std::uint32_t position, std::uint16_t mode);

}  // namespace en4
