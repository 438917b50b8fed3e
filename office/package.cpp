#include "office/package.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace office {

using convert::Output;

namespace {

// Deflate at its fastest: the XML of a long document is mostly repeated
// markup, which the fastest level already packs to about a fifth, at a
// fraction of the default level's time.
constexpr int kDeflateLevel = 1;
// A block of the body is deflated on its own, primed with the 32 KiB of
// text before it (deflate's whole window), so that the blocks pack as well
// as one stream would.
constexpr std::size_t kBlock = 128 * 1024;
constexpr std::size_t kWindow = 32 * 1024;

// One raw deflate stream (no zlib header: a zip member holds the bare
// stream) at the package's level, reused block after block.
class Deflater {
public:
    Deflater() {
        ok_ = deflateInit2(&z_, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ok_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Appends the deflated data to out: with last, the stream's end; without,
    // a piece that ends on a byte boundary and leaves the stream open (an
    // empty stored block), for the next piece to follow. dictionary: the
    // bytes just before data in the member, which data may refer back to.
    bool Deflate(std::string_view dictionary, std::string_view data, bool last, std::string& out) {
        if (!ok_ || deflateReset(&z_) != Z_OK) return false;
        if (!dictionary.empty() &&
            deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(dictionary.data()),
                                 static_cast<uInt>(dictionary.size())) != Z_OK) {
            return false;
        }
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z_.avail_in = static_cast<uInt>(data.size());
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        const std::size_t start = out.size();
        std::size_t used = start;
        out.resize(start + deflateBound(&z_, static_cast<uLong>(data.size())) + 16);
        for (;;) {
            z_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
            z_.avail_out = static_cast<uInt>(out.size() - used);
            const int r = deflate(&z_, flush);
            used = out.size() - z_.avail_out;
            if (r == Z_STREAM_END) break;
            if (r != Z_OK && r != Z_BUF_ERROR) return false;
            // A flush is complete when deflate leaves room in the output.
            if (!last && z_.avail_in == 0 && z_.avail_out != 0) break;
            out.resize(out.size() + out.size() / 2 + 64);
        }
        out.resize(used);
        return true;
    }

private:
    z_stream z_{};
    bool ok_ = false;
};

std::uint32_t Crc(std::uint32_t crc, std::string_view data) {
    while (!data.empty()) {
        const std::size_t n = std::min<std::size_t>(data.size(), 1u << 30);
        crc = static_cast<std::uint32_t>(
            crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n)));
        data.remove_prefix(n);
    }
    return crc;
}

std::uint32_t CrcCombine(std::uint32_t a, std::uint32_t b, std::uint64_t bLength) {
    return static_cast<std::uint32_t>(crc32_combine(a, b, static_cast<z_off_t>(bLength)));
}

}  // namespace

// A block of the body on its way: the text, the text before it, and once a
// worker has deflated it, its deflated bytes and CRC.
struct Block {
    std::string text;
    std::string before;
    std::string deflated;
    std::uint32_t crc = 0;
    bool done = false;
    bool failed = false;
};

struct DeflatedBody::State {
    std::mutex mutex;
    std::condition_variable work;   // a block waits, or the workers are to stop
    std::condition_variable done;   // a block is deflated
    std::deque<std::unique_ptr<Block>> blocks;  // in the body's order, oldest first
    std::deque<Block*> waiting;                 // not yet taken by a worker
    std::vector<std::thread> workers;
    bool stopping = false;

    // The caller's side only.
    std::string pending;   // text not yet a block
    std::string window;    // the last kWindow bytes handed on in a block
    convert::Spool spool;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::string error;

    // One core is the decoder's; up to three deflate beside it.
    const std::size_t workerCount = [] {
        const unsigned cores = std::thread::hardware_concurrency();
        return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 3);
    }();
    std::size_t WorkerCount() const { return workerCount; }
    std::size_t MostInFlight() const { return WorkerCount() + 1; }

    void Work() {
        Deflater deflater;
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [this] { return stopping || !waiting.empty(); });
            if (stopping) return;
            Block* b = waiting.front();
            waiting.pop_front();
            lock.unlock();
            const bool ok = DeflateBlock(deflater, *b);
            lock.lock();
            b->done = true;
            b->failed = !ok;
            done.notify_all();
        }
    }

    static bool DeflateBlock(Deflater& deflater, Block& b) {
        try {
            b.crc = Crc(0, b.text);
            return deflater.Deflate(b.before, b.text, false, b.deflated);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // Writes the deflated blocks at the front to the spool, in order: with
    // all, waits for every block; otherwise until fewer than the most are
    // in flight.
    void Retire(bool all) {
        for (;;) {
            std::unique_ptr<Block> b;
            {
                std::unique_lock lock(mutex);
                if (blocks.empty()) return;
                if (!blocks.front()->done) {
                    if (!all && blocks.size() < MostInFlight()) return;
                    done.wait(lock, [this] { return blocks.front()->done; });
                }
                b = std::move(blocks.front());
                blocks.pop_front();
            }
            if (b->failed) {
                if (error.empty()) error = "cannot deflate the body";
            } else {
                crc = CrcCombine(crc, b->crc, b->text.size());
                spool.Append(b->deflated);
            }
        }
    }

    void Hand(std::string text) {
        auto b = std::make_unique<Block>();
        b->before = window;
        const std::size_t keep = std::min(text.size(), kWindow);
        if (keep == kWindow) {
            window.assign(text, text.size() - keep, keep);
        } else {
            window.append(text);
            if (window.size() > kWindow) window.erase(0, window.size() - kWindow);
        }
        size += text.size();
        b->text = std::move(text);
        Retire(false);
        Block* block = b.get();
        std::unique_lock lock(mutex);
        blocks.push_back(std::move(b));
        if (workers.size() < WorkerCount() && workers.size() < blocks.size()) {
            try {
                workers.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                // No thread to be had: with none working, the caller
                // deflates the block itself.
                if (workers.empty()) {
                    lock.unlock();
                    Deflater deflater;
                    block->failed = !DeflateBlock(deflater, *block);
                    block->done = true;
                    return;
                }
            }
        }
        waiting.push_back(block);
        work.notify_one();
    }

    void Stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        work.notify_all();
        for (std::thread& t : workers) t.join();
        workers.clear();
    }
};

DeflatedBody::DeflatedBody() : state_(std::make_unique<State>()) {
    if (!state_->spool.ok()) state_->error = state_->spool.error();
    state_->pending.reserve(kBlock);
}

DeflatedBody::~DeflatedBody() { state_->Stop(); }

void DeflatedBody::Append(std::string_view piece) {
    State& s = *state_;
    if (!s.error.empty()) return;
    try {
        while (!piece.empty()) {
            const std::size_t take = std::min(piece.size(), kBlock - s.pending.size());
            s.pending.append(piece.substr(0, take));
            piece.remove_prefix(take);
            if (s.pending.size() == kBlock) {
                std::string block;
                block.reserve(kBlock);
                block.swap(s.pending);
                s.Hand(std::move(block));
            }
        }
    } catch (const std::bad_alloc&) {
        s.error = "out of memory for the body";
    }
}

bool DeflatedBody::Finish() {
    State& s = *state_;
    try {
        if (s.error.empty() && !s.pending.empty()) {
            if (s.workers.empty() && s.blocks.empty()) {
                // A short body (most documents) is deflated here: no thread
                // is started for one block.
                Block b;
                Deflater deflater;
                if (!deflater.Deflate({}, s.pending, false, b.deflated)) {
                    s.error = "cannot deflate the body";
                } else {
                    s.size += s.pending.size();
                    s.crc = Crc(0, s.pending);
                    s.spool.Append(b.deflated);
                }
                s.pending.clear();
            } else {
                s.Hand(std::move(s.pending));
                s.pending.clear();
            }
        }
        s.Retire(true);
    } catch (const std::bad_alloc&) {
        s.error = "out of memory for the body";
    }
    s.Stop();
    if (s.error.empty() && !s.spool.ok()) s.error = s.spool.error();
    return s.error.empty();
}

bool DeflatedBody::ok() const { return state_->error.empty() && state_->spool.ok(); }
std::string DeflatedBody::error() const { return state_->error.empty() ? state_->spool.error() : state_->error; }
std::uint64_t DeflatedBody::size() const { return state_->size; }
std::uint64_t DeflatedBody::deflatedSize() const { return state_->spool.size(); }
std::uint32_t DeflatedBody::crc() const { return state_->crc; }
convert::Spool& DeflatedBody::deflated() { return state_->spool; }

namespace {

// A zip member's DOS time and date from seconds since 1970 in UTC; DOS
// dates start in 1980.
void DosTime(std::int64_t seconds, std::uint16_t& time, std::uint16_t& date) {
    constexpr std::int64_t k1980 = 315532800;
    constexpr std::int64_t kLast = 4354819199;  // 2107-12-31 23:59:59
    if (seconds < k1980) seconds = k1980;
    if (seconds > kLast) seconds = kLast;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// Little-endian fields, as zip has them.
void U16(std::string& out, std::uint64_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void U32(std::string& out, std::uint64_t v) {
    U16(out, v & 0xFFFF);
    U16(out, (v >> 16) & 0xFFFF);
}
void U64(std::string& out, std::uint64_t v) {
    U32(out, v & 0xFFFFFFFFu);
    U32(out, v >> 32);
}

constexpr std::uint64_t kNoField = 0xFFFFFFFFu;  // "in the zip64 field"

struct Entry {
    const PackageMember* member = nullptr;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t deflatedSize = 0;
    std::uint64_t offset = 0;
    bool zip64 = false;
    std::string head;  // the bytes before the body: head, deflated or stored
    std::string tail;  // after it
};

// The fields that local and central headers share, from "version needed";
// version 4.5 reads zip64 fields.
void Common(std::string& out, const Entry& e, bool zip64, std::uint16_t time, std::uint16_t date) {
    U16(out, zip64 ? 45 : e.member->stored ? 10 : 20);
    U16(out, 0);  // flags: ASCII names, sizes known before the data
    U16(out, e.member->stored ? 0 : 8);
    U16(out, time);
    U16(out, date);
    U32(out, e.crc);
    U32(out, e.zip64 ? kNoField : e.deflatedSize);
    U32(out, e.zip64 ? kNoField : e.size);
    U16(out, e.member->name.size());
}

}  // namespace

bool WritePackage(const std::vector<PackageMember>& members, std::int64_t time, Output& out, std::string& error,
                  const PackageOptions& options) {
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    DosTime(time, dosTime, dosDate);
    std::vector<Entry> entries;
    entries.reserve(members.size());
    Deflater deflater;
    std::uint64_t at = 0;
    for (const PackageMember& m : members) {
        Entry e;
        e.member = &m;
        DeflatedBody* body = m.stored ? nullptr : m.body;
        if (m.stored) {
            e.head = m.head + m.tail;
            e.crc = Crc(0, e.head);
            e.size = e.deflatedSize = e.head.size();
        } else if (body == nullptr) {
            if (!deflater.Deflate({}, m.head + m.tail, true, e.head)) {
                error = "cannot deflate " + m.name;
                return false;
            }
            e.crc = Crc(0, m.head);
            e.crc = CrcCombine(e.crc, Crc(0, m.tail), m.tail.size());
            e.size = m.head.size() + m.tail.size();
            e.deflatedSize = e.head.size();
        } else {
            if (!body->ok()) {
                error = body->error();
                return false;
            }
            // Head, body and tail are three pieces of one stream: the head
            // and the body each end on a byte boundary, the tail ends it.
            if (!deflater.Deflate({}, m.head, false, e.head) || !deflater.Deflate({}, m.tail, true, e.tail)) {
                error = "cannot deflate " + m.name;
                return false;
            }
            e.crc = CrcCombine(Crc(0, m.head), body->crc(), body->size());
            e.crc = CrcCombine(e.crc, Crc(0, m.tail), m.tail.size());
            e.size = m.head.size() + body->size() + m.tail.size();
            e.deflatedSize = e.head.size() + body->deflatedSize() + e.tail.size();
            e.zip64 = options.zip64;
        }
        e.zip64 = e.zip64 || e.size >= kNoField || e.deflatedSize >= kNoField;

        std::string header;
        U32(header, 0x04034b50);
        Common(header, e, e.zip64, dosTime, dosDate);
        U16(header, e.zip64 ? 20 : 0);
        header += m.name;
        if (e.zip64) {
            U16(header, 0x0001);
            U16(header, 16);
            U64(header, e.size);
            U64(header, e.deflatedSize);
        }
        e.offset = at;
        out.Write(header);
        out.Write(e.head);
        if (body != nullptr &&
            !body->deflated().ReadAll([&out](std::string_view piece) { out.Write(piece); })) {
            error = body->error();
            return false;
        }
        out.Write(e.tail);
        at += header.size() + e.deflatedSize;
        entries.push_back(std::move(e));
    }

    const std::uint64_t directoryAt = at;
    std::string directory;
    for (Entry& e : entries) {
        const bool farOffset = e.offset >= kNoField;
        // The central header's zip64 field holds what its own fields
        // cannot: the sizes of a zip64 member, the offset past 4 GiB.
        std::string extra;
        if (e.zip64) {
            U64(extra, e.size);
            U64(extra, e.deflatedSize);
        }
        if (farOffset) U64(extra, e.offset);
        const bool zip64 = e.zip64 || farOffset;
        U32(directory, 0x02014b50);
        U16(directory, zip64 ? 45 : 20);  // made by: MS-DOS attributes, the version it needs
        Common(directory, e, zip64, dosTime, dosDate);
        U16(directory, extra.empty() ? 0 : extra.size() + 4);
        U16(directory, 0);  // comment
        U16(directory, 0);  // disk
        U16(directory, 0);  // internal attributes
        U32(directory, 0);  // external attributes
        U32(directory, farOffset ? kNoField : e.offset);
        directory += e.member->name;
        if (!extra.empty()) {
            U16(directory, 0x0001);
            U16(directory, extra.size());
            directory += extra;
        }
    }
    const std::uint64_t count = entries.size();
    const bool zip64End = options.zip64 || directoryAt >= kNoField || directory.size() >= kNoField;
    if (zip64End) {
        const std::uint64_t recordAt = directoryAt + directory.size();
        U32(directory, 0x06064b50);
        U64(directory, 44);  // the record's size after this field
        U16(directory, 45);
        U16(directory, 45);
        U32(directory, 0);
        U32(directory, 0);
        U64(directory, count);
        U64(directory, count);
        U64(directory, recordAt - directoryAt);
        U64(directory, directoryAt);
        U32(directory, 0x07064b50);
        U32(directory, 0);
        U64(directory, recordAt);
        U32(directory, 1);
    }
    const std::uint64_t directorySize = zip64End ? kNoField : directory.size();
    U32(directory, 0x06054b50);
    U16(directory, 0);
    U16(directory, 0);
    U16(directory, count);
    U16(directory, count);
    U32(directory, directorySize);
    U32(directory, zip64End ? kNoField : directoryAt);
    U16(directory, 0);
    out.Write(directory);
    return true;
}

}  // namespace office
