// The driver's output routines as a module sees them: a listener of a final
// class gets its characters through a routine of its own, and that routine
// checks the user values as strictly as the general one.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "hostcore/driver.h"

namespace {

// What a module keeps of the host's registration: the user values and the
// SOCharOut routine. The record handed to the entries stands for it.
struct Registered {
    SOUser user1 = nullptr;
    SOUser user2 = nullptr;
    SOCharOutFn charOut = nullptr;
};

En4Proc* RecordOf(Registered& r) { return reinterpret_cast<En4Proc*>(&r); }
Registered& Of(En4Proc* proc) { return *reinterpret_cast<Registered*>(proc); }

hostcore::Entries RecordingEntries() {
    hostcore::Entries e;
    e.setUser = [](SOUser u1, SOUser u2, En4Proc* proc) {
        Of(proc).user1 = u1;
        Of(proc).user2 = u2;
    };
    e.setSoRtn = [](std::uint16_t id, SORoutine routine, En4Proc* proc) {
        if (id == SO_ID_CHAROUT) Of(proc).charOut = reinterpret_cast<SOCharOutFn>(routine);
    };
    return e;
}

class Characters final : public hostcore::Listener {
public:
    std::string got;
    void CharOut(std::int32_t ch) override { got += static_cast<char>(ch); }
};

// Laid out unlike Characters, so that a call cast to the wrong one shows.
class OtherCharacters final : public hostcore::Listener {
public:
    long calls = 0;
    std::string got;
    void CharOut(std::int32_t ch) override {
        ++calls;
        got += static_cast<char>(ch);
    }
};

// The general routine, for a listener the routes know only as a Listener.
class Open : public hostcore::Listener {
public:
    std::string got;
    void CharOut(std::int32_t ch) override { got += static_cast<char>(ch); }
};

template <class L>
void CheckUserValues() {
    L listener;
    hostcore::OutputRoutes routes(listener, false);
    Registered r;
    routes.Register(RecordingEntries(), RecordOf(r));
    ASSERT_NE(r.charOut, nullptr);

    r.charOut('a', r.user1, r.user2);
    EXPECT_EQ(listener.got, "a");
    EXPECT_FALSE(routes.mismatch());

    for (const auto& [u1, u2] : {std::pair{r.user2, r.user1}, std::pair{r.user1, r.user1},
                                 std::pair{r.user2, r.user2}, std::pair<SOUser, SOUser>{nullptr, nullptr}}) {
        r.charOut('x', u1, u2);
    }
    EXPECT_EQ(listener.got, "a");
    EXPECT_TRUE(routes.mismatch());
}

TEST(OutputRoutes, CharactersCarryTheRegisteredUserValuesOrReachNothing) {
    CheckUserValues<Characters>();  // the direct routine
    CheckUserValues<Open>();        // the general one
}

// Routes serve the thread they were made on; a call from another thread,
// where no routes are current, reaches nothing.
template <class L>
void CheckOwnThread() {
    L listener;
    hostcore::OutputRoutes routes(listener, false);
    Registered r;
    routes.Register(RecordingEntries(), RecordOf(r));
    std::thread([&r] { r.charOut('x', r.user1, r.user2); }).join();
    r.charOut('a', r.user1, r.user2);
    EXPECT_EQ(listener.got, "a");
    EXPECT_FALSE(routes.mismatch());
}

TEST(OutputRoutes, OnlyTheirOwnThread) {
    CheckOwnThread<Characters>();
    CheckOwnThread<Open>();
}

// Routes made inside others take over the thread's calls until they end. A
// call made with the inner routes' values through the outer routes' direct
// routine reaches the inner listener, as through the general routine; one
// made with the outer values while the inner routes live is refused.
TEST(OutputRoutes, InnerRoutesTakeOverUntilTheyEnd) {
    Characters outer;
    hostcore::OutputRoutes outerRoutes(outer, false);
    Registered o;
    outerRoutes.Register(RecordingEntries(), RecordOf(o));
    {
        OtherCharacters inner;
        hostcore::OutputRoutes innerRoutes(inner, false);
        Registered i;
        innerRoutes.Register(RecordingEntries(), RecordOf(i));
        ASSERT_NE(o.charOut, i.charOut);
        o.charOut('b', i.user1, i.user2);
        i.charOut('c', i.user1, i.user2);
        EXPECT_EQ(inner.got, "bc");
        EXPECT_FALSE(innerRoutes.mismatch());
        o.charOut('d', o.user1, o.user2);
        EXPECT_TRUE(innerRoutes.mismatch());
    }
    o.charOut('e', o.user1, o.user2);
    EXPECT_EQ(outer.got, "e");
    EXPECT_FALSE(outerRoutes.mismatch());
}

}  // namespace
