/*
 * Writes a list of members as a zip archive with libzip, which does its reading and writing
 * through two callbacks. MemberSource feeds it a member's head, spooled body and tail as one
 * stream, and ArchiveSource gives it a spool to build the archive in. WritePackage first registers
 * the members; their data is read and packed when zip_close runs, so members, readers and spool
 * must live until then. The finished archive is copied to the Output last, so a failure before
 * that writes nothing there.
 */
#include "office/package.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace office {

using convert::Output;

namespace {

// Deflate at its fastest: the XML of a long document is mostly repeated
// markup, which the fastest level already packs to about a fifth, at a
// fraction of the default level's time.
constexpr zip_uint32_t kDeflateLevel = 1;

// A zip member's DOS time and date from seconds since 1970 in UTC; DOS
// dates start in 1980.
void DosTime(std::int64_t seconds, zip_uint16_t& time, zip_uint16_t& date) {
    constexpr std::int64_t k1980 = 315532800;
    constexpr std::int64_t kLast = 4354819199;  // 2107-12-31 23:59:59
    // The year has seven bits counted from 1980: an earlier date would make it negative and one
    // after 2107 would overflow it.
    if (seconds < k1980) seconds = k1980;
    if (seconds > kLast) seconds = kLast;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Two-second steps: 13:45:30 packs as 13, 45 and 15, which makes 28079, and an odd second is
    // rounded down.
    time = static_cast<zip_uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    // tm_year counts from 1900 and tm_mon from 0, so 2024-03-05 packs as 44, 3 and 5, which makes
    // 22629.
    date = static_cast<zip_uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// A member's bytes as libzip reads them: head, the spooled body, tail.
struct MemberReader {
    const PackageMember* member = nullptr;
    // Position in head, body and tail taken as one run of bytes.
    std::uint64_t at = 0;
    zip_error_t error;

    MemberReader() { zip_error_init(&error); }
    ~MemberReader() { zip_error_fini(&error); }
    // Not copyable: libzip holds the reader's address, and the error record has one owner.
    MemberReader(const MemberReader&) = delete;
    MemberReader& operator=(const MemberReader&) = delete;

    std::uint64_t size() const {
        return member->head.size() + (member->body != nullptr ? member->body->size() : 0) + member->tail.size();
    }

    // Fills the buffer across the joints. With a head of 100 bytes, a body of 1000 and a tail of
    // 20, a request for 8192 takes three passes and returns 1120; the next call returns 0, the end
    // of the data.
    zip_int64_t Read(char* data, std::uint64_t n) {
        const std::uint64_t headSize = member->head.size();
        const std::uint64_t bodySize = member->body != nullptr ? member->body->size() : 0;
        std::uint64_t done = 0;
        while (done < n && at < size()) {
            std::uint64_t got = 0;
            if (at < headSize) {
                got = std::min(n - done, headSize - at);
                member->head.copy(data + done, got, at);
            } else if (at < headSize + bodySize) {
                const long long r = member->body->ReadAt(at - headSize, data + done, n - done);
                // Inside the body at least one byte has to come, so zero counts as a failure too;
                // otherwise the loop would never advance.
                if (r <= 0) {
                    zip_error_set(&error, ZIP_ER_READ, errno);
                    return -1;
                }
                got = static_cast<std::uint64_t>(r);
            } else {
                const std::uint64_t from = at - headSize - bodySize;
                got = std::min(n - done, member->tail.size() - from);
                member->tail.copy(data + done, got, from);
            }
            done += got;
            at += got;
        }
        return static_cast<zip_int64_t>(done);
    }
};

zip_int64_t MemberSource(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    MemberReader& r = *static_cast<MemberReader*>(user);
    switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
        // No seek command is listed, so libzip can only read a member from front to back; -1 ends
        // the list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    // Opening starts again at the head, so a member can be read more than once.
    case ZIP_SOURCE_OPEN: r.at = 0; return 0;
    case ZIP_SOURCE_READ: return r.Read(static_cast<char*>(data), len);
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &r.error);
        if (st == nullptr) return -1;
        zip_stat_init(st);
        st->size = r.size();
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&r.error, data, len);
    // Nothing to free: the reader belongs to the vector in WritePackage.
    case ZIP_SOURCE_FREE: return 0;
    default: zip_error_set(&r.error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

// The archive as libzip writes it: into a spool, read back and written over
// in place where a member's header is finished.
struct ArchiveFile {
    convert::Spool file;
    // libzip moves its read and write positions independently, so each has its own field.
    std::uint64_t readAt = 0;
    std::uint64_t writeAt = 0;
    zip_error_t error;

    ArchiveFile() { zip_error_init(&error); }
    ~ArchiveFile() { zip_error_fini(&error); }
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    // Records errno as it stands, so call it straight after the operation that failed.
    zip_int64_t Failed(int code) {
        zip_error_set(&error, code, errno);
        return -1;
    }
};

zip_int64_t ArchiveSource(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    ArchiveFile& a = *static_cast<ArchiveFile*>(user);
    switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
            ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &a.error);
        if (st == nullptr) return -1;
        zip_stat_init(st);
        st->size = a.file.size();
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
    }
    case ZIP_SOURCE_OPEN: a.readAt = 0; return 0;
    case ZIP_SOURCE_READ: {
        const long long n = a.file.ReadAt(a.readAt, data, len);
        if (n < 0) return a.Failed(ZIP_ER_READ);
        a.readAt += static_cast<std::uint64_t>(n);
        return n;
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_SEEK_WRITE: {
        std::uint64_t& at = cmd == ZIP_SOURCE_SEEK ? a.readAt : a.writeAt;
        // The command's data holds an offset and its origin. libzip works out the new position and
        // refuses one outside 0 to the current size; an offset of 0 from the end of a 500-byte
        // spool gives 500.
        const zip_int64_t to = zip_source_seek_compute_offset(at, a.file.size(), data, len, &a.error);
        if (to < 0) return -1;
        at = static_cast<std::uint64_t>(to);
        return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(a.readAt);
    case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(a.writeAt);
    // All three leave an empty spool. A rollback has no earlier archive to restore, as the spool
    // starts out empty.
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
        a.file.Truncate();
        a.writeAt = 0;
        return a.file.ok() ? 0 : a.Failed(ZIP_ER_WRITE);
    case ZIP_SOURCE_WRITE:
        // After a SEEK_WRITE back to a member's header this overwrites bytes already there, and
        // the position moves on only if the write held.
        a.file.WriteAt(a.writeAt, data, len);
        if (!a.file.ok()) return a.Failed(ZIP_ER_WRITE);
        a.writeAt += len;
        return static_cast<zip_int64_t>(len);
    // The writes went straight into the spool that is read back, so there is nothing left to move
    // into place.
    case ZIP_SOURCE_COMMIT_WRITE: return 0;
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&a.error, data, len);
    case ZIP_SOURCE_FREE: return 0;
    default: zip_error_set(&a.error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

}  // namespace

// Members go in the order given, and the caller also picks which are stored: ODF wants an
// uncompressed mimetype member first.
bool WritePackage(const std::vector<PackageMember>& members, std::int64_t time, Output& out, std::string& error) {
    ArchiveFile file;
    if (!file.file.ok()) {
        error = file.file.error();
        return false;
    }
    // Sized once and never resized, because libzip keeps pointers to the elements. The spool and
    // the readers are declared before held so that they outlive it: discarding the archive may
    // still call back into them.
    std::vector<MemberReader> readers(members.size());
    // Whatever way the package ends, what libzip holds is let go once: the
    // error record, the archive until it is closed, and its source.
    struct Held {
        zip_error_t zerr;
        zip_source_t* source = nullptr;
        zip_t* archive = nullptr;
        Held() { zip_error_init(&zerr); }
        ~Held() {
            if (archive != nullptr) zip_discard(archive);
            if (source != nullptr) zip_source_free(source);
            zip_error_fini(&zerr);
        }
    } held;
    auto fail = [&](const char* why) {
        // The spool's own message is preferred, since it is the cause when libzip fails on a
        // write. The text is copied here, before held releases the archive that owns it.
        error = file.file.ok() ? why : file.file.error();
        return false;
    };

    held.source = zip_source_function_create(ArchiveSource, &file, &held.zerr);
    if (held.source == nullptr) return fail(zip_error_strerror(&held.zerr));
    zip_source_keep(held.source);
    held.archive = zip_open_from_source(held.source, ZIP_TRUNCATE, &held.zerr);
    if (held.archive == nullptr) return fail(zip_error_strerror(&held.zerr));
    zip_uint16_t dosTime = 0;
    zip_uint16_t dosDate = 0;
    DosTime(time, dosTime, dosDate);
    for (std::size_t k = 0; k < members.size(); ++k) {
        const PackageMember& m = members[k];
        // Set before libzip gets the reader, whose callback uses it without a check.
        readers[k].member = &m;
        zip_source_t* src = zip_source_function(held.archive, MemberSource, &readers[k]);
        const zip_int64_t index =
            src == nullptr ? -1 : zip_file_add(held.archive, m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // zip_file_add takes over the source only when it succeeds; after a failure it is
            // still ours to free.
            if (src != nullptr) zip_source_free(src);
            return fail(zip_strerror(held.archive));
        }
        const auto i = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(held.archive, i, m.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
            zip_file_set_dostime(held.archive, i, dosTime, dosDate, 0) != 0) {
            return fail(zip_strerror(held.archive));
        }
    }
    // The members are read, packed and written here. On failure the archive stays open, and held
    // discards it.
    if (zip_close(held.archive) != 0) return fail(zip_strerror(held.archive));
    held.archive = nullptr;  // closed: freed by libzip
    // Read back only after the close, when the member headers and the central directory are final.
    if (!file.file.ReadAll([&out](std::string_view piece) { out.Write(piece); })) {
        error = file.file.error();
        return false;
    }
    return true;
}

}  // namespace office
