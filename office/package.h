// An ODF package: a zip archive of members, written in one pass straight to
// the output. The big member, content.xml, is deflated while the document
// is decoded (DeflatedBody): its body in blocks on worker threads, each
// block a piece of one deflate stream that ends on a byte boundary without
// ending the stream, so that the blocks, and the head and tail deflated at
// the end, join into the member's one stream. Neither a member nor the
// archive is ever whole in memory: the deflated body waits in a spool.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/output.h"
#include "convert/spool.h"
#include "office/body_out.h"

namespace office {

// A member's body, deflated as it comes. Memory stays bounded: at most a
// few blocks are in flight, and Append waits for the oldest when they are.
class DeflatedBody final : public BodyOut {
public:
    DeflatedBody();
    ~DeflatedBody() override;
    DeflatedBody(const DeflatedBody&) = delete;
    DeflatedBody& operator=(const DeflatedBody&) = delete;

    void Append(std::string_view piece) override;
    // Deflates what is left and waits for every block; false with error()
    // set when a block or the spool failed. Called once, before the
    // figures below are read.
    bool Finish();

    bool ok() const;
    std::string error() const;
    std::uint64_t size() const;            // bytes taken
    std::uint64_t deflatedSize() const;    // bytes spooled
    std::uint32_t crc() const;             // CRC-32 of the bytes taken
    convert::Spool& deflated();            // the deflated blocks, in order

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct PackageMember {
    std::string name;
    std::string head;                // its bytes: head, then body's, then tail
    DeflatedBody* body = nullptr;    // may be null; finished; never in a stored member
    std::string tail;
    bool stored = false;             // kept uncompressed
};

struct PackageOptions {
    // Every member with a body carries its sizes in zip64 fields, and the
    // archive ends with the zip64 records, as when a member or an offset
    // passes 4 GiB (where they are always written).
    bool zip64 = false;
};

// Zips the members, in their order, into out; false with error set when a
// member cannot be deflated or a body's spool fails (out's own failures are
// out's). Every member carries time (seconds since 1970, taken in UTC), so
// the same members and time give the same bytes.
bool WritePackage(const std::vector<PackageMember>& members, std::int64_t time, convert::Output& out,
                  std::string& error, const PackageOptions& options = {});

}  // namespace office
