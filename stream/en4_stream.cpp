#include "stream/en4_stream.h"

#include <climits>
#include <cstdlib>

#include "enable4/host/host_option.h"
#include "stream/end_log.h"

namespace enable4 {

namespace {

// The buffer size from host option 112, in kilobytes. A zero size, or one
// whose byte count does not fit the signed 32-bit count of bytes left, would
// make every read fail or wrap: those take the default.
std::uint32_t BufferCapacity() {
    std::uint32_t answer[4] = {0, 0, 0, 0};
    std::uint32_t size = sizeof answer;
    if (UTGetGlobalOption(HOST_OPTION_BUFFER_KB, answer, &size) != 0) return kDefaultCapacity;
    const std::uint32_t kilobytes = answer[0];
    if (kilobytes == 0 || kilobytes > (static_cast<std::uint32_t>(INT32_MAX) >> 10)) return kDefaultCapacity;
    return kilobytes << 10;
}

bool HostAllows64(HostFile* file) {
    return file->query(file, HOST_QUERY_64BIT, 0) == 0 && file->seek64 != nullptr && file->tell64 != nullptr;
}

// Moves the host to bufferStart unless it already stands there.
// False when a seek was needed and failed.
bool PlaceHost(En4Stream* s) {
    HostFile* file = s->file;
    if (HostAllows64(file)) {
        std::int64_t at = 0;
        file->tell64(file, &at);
        return at == s->bufferStart || file->seek64(file, kFromStart, s->bufferStart) == 0;
    }
    std::uint32_t at = 0;
    file->tell(file, &at);
    return static_cast<std::int64_t>(at) == s->bufferStart ||
           file->seek(file, kFromStart, static_cast<std::int32_t>(s->bufferStart)) == 0;
}

int EmptyBuffer(En4Stream* s) {
    s->bytesValid = 0;
    s->bytesLeft = 0;
    s->cursor = s->buffer + 1;
    return kEndOfInput;
}

}  // namespace

int RefillBuffer(En4Stream* s) {
    s->bufferStart += s->bytesValid;
    s->bytesValid = 0;
    if (!PlaceHost(s)) {
        EN4_LOG_END("stream: the host's seek failed, to", static_cast<std::uint32_t>(s->bufferStart));
        return EmptyBuffer(s);
    }
    std::uint32_t got = 0;
    if (s->file->read(s->file, s->buffer, s->capacity, &got) != 0) {
        EN4_LOG_END("stream: the host's read failed", static_cast<std::uint32_t>(s->bufferStart));
        return EmptyBuffer(s);
    }
    if (got > s->capacity) got = s->capacity;  // never trust a count past the buffer
    if (got == 0) {
        EN4_LOG_END("stream: the end of the input", static_cast<std::uint32_t>(s->bufferStart));
        return EmptyBuffer(s);
    }
    s->bytesValid = got;
    s->bytesLeft = static_cast<std::int32_t>(got) - 1;
    s->cursor = s->buffer + 1;
    return s->buffer[0];
}

std::uint32_t CurrentPosition(const En4Stream* s) {
    return static_cast<std::uint32_t>(s->bufferStart) + s->bytesValid - static_cast<std::uint32_t>(s->bytesLeft);
}

int SeekStream(En4Stream* s, std::uint32_t position, std::uint16_t mode) {
    std::uint32_t target = position;
    if (mode == kFromCurrent) {
        target = position + CurrentPosition(s);
    } else if (mode == kFromEnd) {
        if (s->file->seek(s->file, kFromEnd, static_cast<std::int32_t>(position)) != 0) return -1;
        if (s->file->tell(s->file, &target) != 0) return -1;
    }
    const std::int64_t wanted = target;
    if (s->bufferStart <= wanted && wanted < s->bufferStart + s->bytesValid) {
        const auto offset = static_cast<std::uint32_t>(wanted - s->bufferStart);
        s->bytesLeft = static_cast<std::int32_t>(s->bytesValid - offset);
        s->cursor = s->buffer + offset;
        return 0;
    }
    s->bytesValid = 0;
    s->bytesLeft = 0;
    const int result = s->file->seek(s->file, kFromStart, static_cast<std::int32_t>(target));
    s->bufferStart = static_cast<std::int32_t>(target);
    return result == 0 ? 0 : -1;
}

void PutBack(En4Stream* s, std::uint32_t noted) {
    // A read that gave -1 leaves the buffer empty and the stream where it
    // tried; a seek there would only ask the host for nothing.
    if (s->bytesValid == 0 && CurrentPosition(s) == noted) return;
    JumpTo(s, noted);
}

En4Stream* CreateStream(HostFile* file) {
    const std::uint32_t capacity = BufferCapacity();
    auto* stream = static_cast<En4Stream*>(std::malloc(sizeof(En4Stream)));
    if (stream == nullptr) return nullptr;
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(capacity));
    if (buffer == nullptr) {
        std::free(stream);
        return nullptr;
    }
    *stream = En4Stream{0, 0, 0, buffer, file, buffer, capacity};
    return stream;
}

HostFile* DestroyStream(En4Stream* stream) {
    if (stream == nullptr) return nullptr;
    HostFile* file = stream->file;
    std::free(stream->buffer);
    std::free(stream);
    return file;
}

}  // namespace enable4
