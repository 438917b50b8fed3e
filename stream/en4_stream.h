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
//
// The stream knows nothing of the document's state record: the entry points
// hand it over, and the decoder reads through it.
#pragma once

#include <cstdint>

#include "enable4/filter/en4_filter.h"

struct En4Stream {
    std::int32_t bytesLeft;   // bytes of the buffer not yet taken
    std::uint32_t bytesValid; // bytes the last Read placed in the buffer
    std::int64_t bufferStart; // file position of buffer[0]
    std::uint8_t* cursor;     // the next byte to take
    HostFile* file;           // the host's, not owned
    std::uint8_t* buffer;     // capacity bytes, owned
    std::uint32_t capacity;
};

// The 64-bit layout; the page's 32-bit build has 4-byte pointers.
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(En4Stream) == 48);
static_assert(offsetof(En4Stream, bytesLeft) == 0);
static_assert(offsetof(En4Stream, bytesValid) == 4);
static_assert(offsetof(En4Stream, bufferStart) == 8);
static_assert(offsetof(En4Stream, cursor) == 16);
static_assert(offsetof(En4Stream, file) == 24);
static_assert(offsetof(En4Stream, buffer) == 32);
static_assert(offsetof(En4Stream, capacity) == 40);
#endif

namespace enable4 {

inline constexpr int kEndOfInput = -1;
inline constexpr std::uint32_t kDefaultCapacity = 2048;

enum SeekMode : std::uint16_t { kFromStart = 0, kFromCurrent = 1, kFromEnd = 2 };

// A stream over the host's file object with a buffer of the size that host
// option 112 asks for; null when the memory for it cannot be had. The stream
// and its buffer come from malloc, not from the host's memory services.
En4Stream* CreateStream(HostFile* file);
// Frees the stream and its buffer; gives the host's file object back (null
// for a null stream).
HostFile* DestroyStream(En4Stream* stream);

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

// The buffer as the decoder's hot path sees it. Contract: while
// BufferedBytes(stream) > 0, PeekByte gives the byte that the next ReadByte
// would give, and TakePeeked takes it exactly as that ReadByte would
// (position, count and cursor move together); neither asks the host.
inline std::int32_t BufferedBytes(const En4Stream* stream) { return stream->bytesLeft > 0 ? stream->bytesLeft : 0; }
inline int PeekByte(const En4Stream* stream) { return *stream->cursor; }
inline void TakePeeked(En4Stream* stream) {
    --stream->bytesLeft;
    ++stream->cursor;
}

// A little-endian u16. A missing byte enters the sum low + 256 * high as -1
// (0xFEFF when both are missing), which is the value the format's readers
// go on with; *whole, when asked for, says whether both bytes were there.
inline std::uint16_t ReadWord(En4Stream* stream, bool* whole = nullptr) {
    const int low = ReadByte(stream);
    const int high = ReadByte(stream);
    if (whole != nullptr) *whole = low >= 0 && high >= 0;
    return static_cast<std::uint16_t>(low + 256 * high);
}

std::uint32_t CurrentPosition(const En4Stream* stream);

// 0 = done; -1 = the host's file object failed (a failed mode-0 or mode-1
// seek still moves the stream, and the next refill seeks again).
[[nodiscard]] int SeekStream(En4Stream* stream, std::uint32_t position, std::uint16_t mode);

// The decoder's moves. None reports a failed seek: the next read meets it
// as the end of the input, which is how the format's readers end.

// Jumps to a file position, such as a record's end.
inline void JumpTo(En4Stream* stream, std::uint32_t position) { (void)SeekStream(stream, position, kFromStart); }
// Passes over the next count bytes (32-bit wrapping, as the format's skips are).
inline void SkipBytes(En4Stream* stream, std::uint32_t count) { (void)SeekStream(stream, count, kFromCurrent); }
// Puts back the bytes taken since `noted` (a CurrentPosition), so that they
// are read again. The one way the decoder gives back bytes it only looked
// at; inside the buffer it costs no host call. After a read that gave -1 at
// the noted position nothing was taken, and the stream stays where it is.
void PutBack(En4Stream* stream, std::uint32_t noted);

}  // namespace enable4
