// The event handler on the game's own event sources: noise of doors,
// containers and activators, and the search radius of a searching group.

#include "event/event.h"
#include "game/address_library.h"
#include "host/host.h"
#include "kit/host/init.h"
#include "settings/settings.h"
#include "support.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
    namespace fs = std::filesystem;
    using Lines = std::vector<std::string>;

    // Each test calls Start to load the plugin into a fresh game folder, then sends events through
    // game_ and checks the log lines, noises and radii that result. Members are destroyed in
    // reverse order of declaration, so root_, declared first, outlives the others.
    class Events : public ::testing::Test
    {
    protected:
        // The game folder is set up before kit::Init. The settings file is written only after it,
        // so LoadSettings is called by hand to read it; without settings that call is skipped and
        // the built-in values apply. Tests that register sinks themselves, or call the handler
        // directly, pass false for addSinks. The last NewLines drops the startup lines, so that a
        // test sees only the lines it caused.
        void Start(const std::string& variant = "se", const std::string& settings = {}, bool addSinks = true)
        {
            game_ = qptest::StartGameFolder(root_.path(), variant);
            ASSERT_NE(game_, nullptr);
            kit::Init(reinterpret_cast<const kit::host::LoadInterface*>(host_.Interface()));
            if (!settings.empty()) {
                qptest::WriteFile(root_.path() / "Game" / "Data" / "SKSE" / "Plugins" / "Quietpaw.ini", settings);
                LoadSettings(Settings::GetSingleton());
            }
            if (addSinks) {
                AddEventSinks();
            }
            NewLines();
        }

        // Returns the lines logged since the last call and moves seen_ past them. With 5 lines
        // captured and seen_ at 3 it returns the last 2 and sets seen_ to 5. Calling it and
        // ignoring the result discards lines.
        Lines NewLines()
        {
            auto  lines = log_.Lines();
            Lines fresh(lines.begin() + static_cast<std::ptrdiff_t>(seen_), lines.end());
            seen_ = lines.size();
            return fresh;
        }

        // With process false the actor has no AI process: its use of a door is still logged, but
        // raises no noise.
        void* Actor(const char* name, bool process = true)
        {
            game::ActorSpec spec;
            spec.name = name;
            spec.hasProcess = process;
            return game_->CreateActor(spec);
        }

        qptest::TempDir            root_;
        host::Host                 host_;
        const game::GameInterface* game_ = nullptr;
        qptest::CapturedLog        log_;
        std::size_t                seen_ = 0;
    };

    TEST_F(Events, OpenedObjectsMakeTheirNoiseAtTheirPlace)
    {
        struct Case
        {
            const char*   settings;
            std::uint8_t  kind;
            const char*   line;
            std::int32_t  level;
        };
        // All rows run in one started game, and a row with empty settings keeps whatever was
        // loaded before it. The three rows that expect the built-in levels must therefore come
        // before those that load a file. Zero and negative levels are passed on as they are, not
        // clamped or skipped.
        const Case cases[] = {
            { "", 29, "info|Actor Lydia used door with sound level 100", 100 },
            { "", 28, "info|Actor Lydia used container with sound level 75", 75 },
            { "", 24, "info|Actor Lydia used activator with sound level 50", 50 },
            { "[Interaction]\nDoorSoundLevel = 0\n", 29, "info|Actor Lydia used door with sound level 0", 0 },
            { "[Interaction]\nContainerSoundLevel = -7\n", 28, "info|Actor Lydia used container with sound level -7",
                -7 },
        };
        Start();
        void* lydia = Actor("Lydia");
        for (const auto& c : cases) {
            if (*c.settings) {
                qptest::WriteFile(root_.path() / "Game" / "Data" / "SKSE" / "Plugins" / "Quietpaw.ini", c.settings);
                LoadSettings(Settings::GetSingleton());
                NewLines();
            }
            void* opened = game_->CreateReference(c.kind, 1.5f, -2.0f, 300.25f);
            // Opening and closing are alike.
            for (int twice = 0; twice < 2; ++twice) {
                // The count before the event is also the index of the noise the event adds, which
                // is why Noise(before) reads the new one below.
                const auto before = game_->NoiseCount();
                game_->SendOpenCloseEvent(opened, lydia);
                EXPECT_EQ(NewLines(), Lines{ c.line });
                ASSERT_EQ(game_->NoiseCount(), before + 1) << c.line;
                const game::NoiseEvent noise = game_->Noise(before);
                EXPECT_EQ(noise.actor, lydia);
                EXPECT_EQ(noise.reference, lydia);  // the actor again, not the opened object
                EXPECT_NE(noise.process, nullptr);
                // The coordinates 1.5, -2 and 300.25 have exact binary forms, so comparing floats
                // for equality is sound here.
                EXPECT_EQ(noise.x, 1.5f);
                EXPECT_EQ(noise.y, -2.0f);
                EXPECT_EQ(noise.z, 300.25f);
                EXPECT_EQ(noise.soundLevel, c.level);
            }
        }
    }

    TEST_F(Events, OpenCloseEventsThatDoNotMatchPassSilently)
    {
        Start();
        void* lydia = Actor("Lydia");
        void* door = game_->CreateReference(29, 0, 0, 0);
        struct Case
        {
            const char* what;
            void*       opened;
            void*       acting;
            Lines       lines;
            bool        noise;
        };
        game::ActorSpec nameless;
        nameless.hasBase = false;
        // The line and the noise are checked apart, as one can come without the other. Ghost has
        // no AI process, so the door's use is logged but no noise follows. The actor without a
        // base record has an empty name, hence the two spaces in its line, and still makes its
        // noise.
        const Case cases[] = {
            { "no acting reference", door, nullptr, {}, false },
            { "acting reference is not an actor", door, game_->CreateReference(29, 0, 0, 0), {}, false },
            { "no opened reference", nullptr, lydia, {}, false },
            { "opened reference without a base", game_->CreateReference(0, 0, 0, 0), lydia, {}, false },
            { "opened base of another kind", game_->CreateReference(43, 0, 0, 0), lydia, {}, false },
            { "actor without an AI process", door, Actor("Ghost", false),
                { "info|Actor Ghost used door with sound level 100" }, false },
            { "actor without a base record", door, game_->CreateActor(nameless),
                { "info|Actor  used door with sound level 100" }, true },
        };
        for (const auto& c : cases) {
            const auto before = game_->NoiseCount();
            // Read after the table is built, so that whatever creating its objects does stays out
            // of the comparison.
            const auto calls = game_->GameCalls();
            game_->SendOpenCloseEvent(c.opened, c.acting);
            EXPECT_EQ(NewLines(), c.lines) << c.what;
            EXPECT_EQ(game_->NoiseCount(), before + (c.noise ? 1 : 0)) << c.what;
            if (c.lines.empty()) {
                EXPECT_EQ(game_->GameCalls(), calls) << c.what << ": an event not handled makes no game call";
            }
        }
    }

    TEST_F(Events, SearchingSetsTheGroupsRadiusToMembersTimesTheSetting)
    {
        Start("se", "[AI]\nSearchRadiusPerTeammate = 2000\n");
        void* guard = Actor("Guard");
        void* group = game_->CreateCombatGroup(3);
        game_->SetCombatGroup(guard, group);
        game_->SetSearchRadius(group, 123.0f);

        // The group has 3 members and the setting is 2000, so the first event replaces 123 with
        // 6000. A second one must give 6000 again; adding would give 12000.
        for (int twice = 0; twice < 2; ++twice) {  // set, not added
            game_->SendCombatEvent(guard, 2);
            EXPECT_EQ(game_->SearchRadius(group), 6000.0f);
            EXPECT_EQ(NewLines(), Lines{ "info|Group search radius 3 modified to 6000 with modifier 2000" });
        }
        // One exclusive lock for each of the two events handled.
        EXPECT_EQ(game_->GroupLocks(group), 2u);

        // A group without members gets 0 times 2000: the old radius of 50 is overwritten with 0,
        // not kept.
        void* empty = game_->CreateCombatGroup(0);
        void* loner = Actor("Loner");
        game_->SetCombatGroup(loner, empty);
        game_->SetSearchRadius(empty, 50.0f);
        game_->SendCombatEvent(loner, 2);
        EXPECT_EQ(game_->SearchRadius(empty), 0.0f);
    }

    TEST_F(Events, CombatEventsThatDoNotMatchLeaveTheGroupAlone)
    {
        Start();
        void* guard = Actor("Guard");
        void* group = game_->CreateCombatGroup(3);
        game_->SetCombatGroup(guard, group);
        game_->SetSearchRadius(group, 77.0f);
        void* door = game_->CreateReference(29, 0, 0, 0);
        // Taken once the objects exist, so that the five events below, three with another state
        // and two without a usable actor, can be shown to make no game call at all.
        const auto calls = game_->GameCalls();
        for (std::uint32_t state : { 0u, 1u, 3u }) {
            game_->SendCombatEvent(guard, state);
        }
        game_->SendCombatEvent(nullptr, 2);
        game_->SendCombatEvent(door, 2);  // not an actor
        EXPECT_EQ(game_->GameCalls(), calls);
        // Sent after the check on game calls, so this actor without a group is held only to
        // leaving the other group's radius and lock alone and to logging nothing.
        game_->SendCombatEvent(Actor("Alone"), 2);                        // no group
        EXPECT_EQ(game_->SearchRadius(group), 77.0f);
        EXPECT_EQ(game_->GroupLocks(group), 0u);
        EXPECT_EQ(NewLines(), Lines{});

        // Without a settings file the built-in multiplier, 1000, applies.
        game_->SendCombatEvent(guard, 2);
        // The same actor and group do react to state 2, with 3 times 1000. This shows that the
        // silence above came from the events and not from a faulty setup.
        EXPECT_EQ(game_->SearchRadius(group), 3000.0f);
    }

    TEST_F(Events, NegativeSettingGivesANegativeRadius)
    {
        // The sign has to survive the multiplication: 4 times -250 is -1000. Taken as an unsigned
        // 32-bit product it would come out as 4294966296.
        Start("vr", "[AI]\nSearchRadiusPerTeammate = -250\n");
        void* guard = Actor("Guard");
        void* group = game_->CreateCombatGroup(4);
        game_->SetCombatGroup(guard, group);
        game_->SendCombatEvent(guard, 2);
        EXPECT_EQ(game_->SearchRadius(group), -1000.0f);
        EXPECT_EQ(NewLines(), Lines{ "info|Group search radius 4 modified to -1000 with modifier -250" });
    }

    // A sink that sees each log line while it is written, and asks the game
    // whether this thread holds the group's lock then.
    class LockWitness : public spdlog::sinks::base_sink<std::mutex>
    {
    public:
        LockWitness(const game::GameInterface& game, void* group) : game_(game), group_(group) {}

        int linesInsideLock = 0;
        int lines = 0;

    protected:
        // A plain spdlog logger calls its sinks on the thread that logs, so GroupLockedByCaller is
        // asked about the very thread that handles the event. The base class holds its mutex
        // around this call, which is why the counters can be plain integers.
        void sink_it_(const spdlog::details::log_msg&) override
        {
            ++lines;
            linesInsideLock += game_.GroupLockedByCaller(group_) ? 1 : 0;
        }
        // The base class leaves this pure virtual, so it must be defined; nothing is buffered here
        // to flush.
        void flush_() override {}

    private:
        const game::GameInterface& game_;
        void*                      group_;
    };

    TEST_F(Events, TheRadiusLineIsWrittenUnderTheGroupsLock)
    {
        Start();
        void* guard = Actor("Guard");
        void* group = game_->CreateCombatGroup(2);
        game_->SetCombatGroup(guard, group);
        // The test keeps its own shared pointer, so the counters can still be read after the
        // witness logger has been replaced. Only the one event runs with the witness in place, and
        // the previous logger is put back before the checks.
        auto witness = std::make_shared<LockWitness>(*game_, group);
        auto previous = spdlog::default_logger();
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("witness", witness));
        game_->SendCombatEvent(guard, 2);
        spdlog::set_default_logger(previous);
        EXPECT_EQ(witness->lines, 1);
        EXPECT_EQ(witness->linesInsideLock, 1);
        EXPECT_FALSE(game_->GroupLockedByCaller(group));
    }

    // A sink of the test's own.
    template <class Event>
    class Sink final : public RE::BSTEventSink<Event>
    {
    public:
        explicit Sink(RE::EventControl answer) : answer_(answer) {}

        RE::EventControl ProcessEvent(const Event*, RE::EventSource<Event>* source) override
        {
            ++calls;
            // The pointer is cleared before AddSink runs, so one arming leads to one add. A test
            // that wants another add in a later notification has to set it again.
            if (addDuringNotification) {
                source->AddSink(std::exchange(addDuringNotification, nullptr));
            }
            return answer_;
        }

        int                          calls = 0;
        RE::BSTEventSink<Event>*     addDuringNotification = nullptr;

    private:
        RE::EventControl answer_;
    };
    using Recorder = Sink<RE::TESOpenCloseEvent>;

    // The game calls a sink through entry 1 of its table, entry 0 being its
    // destructor: each of the handler's two tables has ProcessEvent there.
    TEST_F(Events, EntryOneOfEachOfTheHandlersTablesIsItsProcessEvent)
    {
        // No sinks are registered, as the test calls the table entries itself in place of the
        // game.
        Start("se", {}, false);
        void* guard = Actor("Guard");
        void* group = game_->CreateCombatGroup(3);
        game_->SetCombatGroup(guard, group);
        void* door = game_->CreateReference(29, 4.0f, 5.0f, 6.0f);

        auto* handler = Quietpaw::EventHandler::GetSingleton();
        // Reads the table pointer from the start of the sink object, then the entry at the index.
        // The sink must already point at the right base, since each base with virtual functions
        // begins with a table pointer of its own.
        const auto entry = [](const void* sink, std::size_t index) {
            const std::uintptr_t* table;
            std::memcpy(&table, sink, sizeof table);
            return table[index];
        };
        using Call = RE::EventControl (*)(void* sink, const void* event, void* source);

        void* combat = static_cast<RE::BSTEventSink<RE::TESCombatEvent>*>(handler);
        const RE::TESCombatEvent searching{ static_cast<RE::TESObjectREFR*>(guard), nullptr, 2 };
        EXPECT_EQ(reinterpret_cast<Call>(entry(combat, 1))(combat, &searching, game_->CombatSource()),
            RE::EventControl::Continue);
        EXPECT_EQ(game_->SearchRadius(group), 3000.0f);

        void* openClose = static_cast<RE::BSTEventSink<RE::TESOpenCloseEvent>*>(handler);
        // The handler has two sink bases at different addresses. The casts to each base type move
        // the pointer to the right one; casting the handler straight to void* would give the same
        // address for both, and the second call would read the wrong table.
        ASSERT_NE(openClose, combat);
        const RE::TESOpenCloseEvent opened{ static_cast<RE::TESObjectREFR*>(door), static_cast<RE::TESObjectREFR*>(guard) };
        const auto noises = game_->NoiseCount();
        EXPECT_EQ(reinterpret_cast<Call>(entry(openClose, 1))(openClose, &opened, game_->OpenCloseSource()),
            RE::EventControl::Continue);
        ASSERT_EQ(game_->NoiseCount(), noises + 1);
        EXPECT_EQ(game_->Noise(noises).x, 4.0f);
        EXPECT_EQ(NewLines(), (Lines{ "info|Group search radius 3 modified to 3000 with modifier 1000",
                                  "info|Actor Guard used door with sound level 100" }));

        // Entry 0, the destructor's, destroys nothing of a sink the game does not own.
        using Destroy = void* (*)(void* sink, std::uint32_t flags);
        // In a Microsoft deleting destructor flag 1 asks for the memory to be freed as well. The
        // entry must ignore that and hand back the sink, because the handler is a singleton that
        // later calls still use.
        for (void* sink : { combat, openClose }) {
            EXPECT_EQ(reinterpret_cast<Destroy>(entry(sink, 0))(sink, 1), sink);
        }
        EXPECT_EQ(NewLines(), Lines{});
    }

    // Handled or not, every event goes on to the sinks added after the plugin's.
    TEST_F(Events, EverySinkAfterThePluginsSeesEveryEvent)
    {
        Start();
        Sink<RE::TESCombatEvent>    combatAfter{ RE::EventControl::Continue };
        Sink<RE::TESOpenCloseEvent> openCloseAfter{ RE::EventControl::Continue };
        // Added after Start has registered the plugin's handler, so these sinks stand behind it
        // and are reached only if it answers Continue.
        static_cast<RE::EventSource<RE::TESCombatEvent>*>(game_->CombatSource())->AddSink(&combatAfter);
        static_cast<RE::EventSource<RE::TESOpenCloseEvent>*>(game_->OpenCloseSource())->AddSink(&openCloseAfter);

        void* guard = Actor("Guard");
        void* group = game_->CreateCombatGroup(2);
        game_->SetCombatGroup(guard, group);
        void* door = game_->CreateReference(29, 0, 0, 0);
        void* chest = game_->CreateReference(28, 0, 0, 0);
        void* lever = game_->CreateReference(24, 0, 0, 0);
        void* npcBase = game_->CreateReference(43, 0, 0, 0);

        int combatEvents = 0;
        // Four actors times four states make 16 events, of which only the guard with state 2
        // changes a radius. The null needs its cast because the elements of a braced list in a
        // loop must all have one type.
        for (void* actor : { guard, Actor("Loner"), door, static_cast<void*>(nullptr) }) {
            for (std::uint32_t state : { 0u, 1u, 2u, 3u }) {
                game_->SendCombatEvent(actor, state);
                ++combatEvents;
            }
        }
        int openCloseEvents = 0;
        // Six opened references times four acting ones make 24 events, a mix of handled ones and
        // ones the handler ignores. The counts are kept in the loops, so the totals follow when a
        // row is added.
        for (void* opened : { door, chest, lever, npcBase, game_->CreateReference(0, 0, 0, 0),
                 static_cast<void*>(nullptr) }) {
            for (void* acting : { guard, Actor("Ghost", false), door, static_cast<void*>(nullptr) }) {
                game_->SendOpenCloseEvent(opened, acting);
                ++openCloseEvents;
            }
        }
        EXPECT_EQ(combatAfter.calls, combatEvents);
        EXPECT_EQ(openCloseAfter.calls, openCloseEvents);
        EXPECT_EQ(game_->SearchRadius(group), 2000.0f);  // the handled ones were handled
    }

    TEST(EventHandler, FirstCallsFromManyThreadsGetTheOneInstance)
    {
        constexpr int                       kThreads = 8;
        // Sized up front so that each thread writes a slot of its own and no lock is needed. The
        // slots are read only after all threads are joined.
        std::vector<Quietpaw::EventHandler*> seen(kThreads);
        std::vector<std::thread>             threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&seen, t] { seen[static_cast<std::size_t>(t)] = Quietpaw::EventHandler::GetSingleton(); });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        for (auto* handler : seen) {
            EXPECT_EQ(handler, seen.front());
            EXPECT_NE(handler, nullptr);
        }
    }

    // Sinks added from many threads while the source notifies, one of them
    // from inside a sink (the notifying thread holds the lock again).
    TEST_F(Events, AddingSinksUnderContentionKeepsEachOnce)
    {
        Start("se", {}, false);
        auto*    source = static_cast<RE::EventSource<RE::TESOpenCloseEvent>*>(game_->OpenCloseSource());
        Recorder reentrant{ RE::EventControl::Continue };
        // Registered before the threads start, so it is called in each of the notifications below.
        source->AddSink(&reentrant);
        void* lydia = Actor("Lydia");
        void* door = game_->CreateReference(29, 0, 0, 0);

        constexpr int                          kThreads = 8;
        std::vector<std::unique_ptr<Recorder>> added;
        for (int t = 0; t < kThreads; ++t) {
            added.push_back(std::make_unique<Recorder>(RE::EventControl::Continue));
        }
        std::atomic<bool>        go{ false };
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Holds the threads back until all are created, so that their adds overlap with
                // each other and with the notifications.
                while (!go) {
                    std::this_thread::yield();
                }
                for (int round = 0; round < 50; ++round) {
                    source->AddSink(added[static_cast<std::size_t>(t)].get());
                }
            });
        }
        go = true;
        // The events are sent from this thread alone, so the sinks' plain call counters are not
        // shared. Each one arms the reentrant sink again, which then calls AddSink from within the
        // walk while the other threads are adding too.
        for (int round = 0; round < 200; ++round) {
            reentrant.addDuringNotification = &reentrant;  // already registered: changes nothing
            game_->SendOpenCloseEvent(door, lydia);
        }
        for (auto& thread : threads) {
            thread.join();
        }
        // Must come after the join: an add made during the last walk may still be pending, and
        // only the start of another notification moves it over. It also gives each added sink at
        // least one call.
        game_->SendOpenCloseEvent(door, lydia);  // takes in what waited as pending adds

        // 8 threads with 50 adds each make 400 calls, but only 8 different sinks; with the
        // reentrant one that is 9.
        EXPECT_EQ(source->sinks.size, static_cast<std::uint32_t>(kThreads + 1));
        for (const auto& sink : added) {
            EXPECT_TRUE(source->sinks.Contains(sink.get()));
            EXPECT_GE(sink->calls, 1);
        }
        EXPECT_EQ(source->pendingAdd.size, 0u);
        // The lock's count is a plain integer in the game's structure, so it is read through
        // atomic_ref. Zero means that each nested acquisition was matched by a release.
        EXPECT_EQ(std::atomic_ref<std::uint32_t>{ source->lock.count }.load(), 0u);
        // 200 notifications in the loop and the one after the join.
        EXPECT_EQ(reentrant.calls, 201);
    }

    TEST_F(Events, SourcesHoldEachBaseOfTheHandlerOnce)
    {
        Start();
        auto* handler = Quietpaw::EventHandler::GetSingleton();
        EXPECT_EQ(handler, Quietpaw::EventHandler::GetSingleton());
        AddEventSinks();  // again: nothing changes
        const auto* combat = static_cast<const RE::EventSource<RE::TESCombatEvent>*>(game_->CombatSource());
        const auto* openClose = static_cast<const RE::EventSource<RE::TESOpenCloseEvent>*>(game_->OpenCloseSource());
        ASSERT_EQ(combat->sinks.size, 1u);
        ASSERT_EQ(openClose->sinks.size, 1u);
        // The combat base lies at the start of the handler and so shares its address, while the
        // open and close base lies further in. Each source must hold the pointer to its own base,
        // as the game calls through the table found there.
        EXPECT_EQ(static_cast<void*>(combat->sinks.data[0]), static_cast<void*>(handler));
        EXPECT_EQ(openClose->sinks.data[0], static_cast<RE::BSTEventSink<RE::TESOpenCloseEvent>*>(handler));
        EXPECT_NE(static_cast<void*>(openClose->sinks.data[0]), static_cast<void*>(handler));
        // Start has already dropped the line of the first registration, so this one belongs to the
        // second call. It is logged even though no sink was added.
        EXPECT_EQ(NewLines(), Lines{ "info|Event sinks added." });
    }

    TEST_F(Events, ANullHubRegistersNothing)
    {
        Start("se", {}, false);
        // The hub is missing only while AddEventSinks runs; it is back before the sources are
        // inspected. The plugin must report this in the log and return, leaving both sources
        // empty.
        game_->SetHubMissing(true);
        AddEventSinks();
        game_->SetHubMissing(false);
        const auto* combat = static_cast<const RE::EventSource<RE::TESCombatEvent>*>(game_->CombatSource());
        const auto* openClose = static_cast<const RE::EventSource<RE::TESOpenCloseEvent>*>(game_->OpenCloseSource());
        EXPECT_EQ(combat->sinks.size, 0u);
        EXPECT_EQ(openClose->sinks.size, 0u);
        EXPECT_EQ(NewLines(), Lines{ "info|Event sinks not added: the game has no script event hub." });
    }

    TEST_F(Events, SinksAddedDuringANotificationWaitAndAStopEndsTheWalk)
    {
        Start("se", {}, false);
        auto* source = static_cast<RE::EventSource<RE::TESOpenCloseEvent>*>(game_->OpenCloseSource());
        Recorder adder{ RE::EventControl::Continue };
        Recorder late{ RE::EventControl::Continue };
        // The adder will register the late sink from inside its first call, while the source is
        // walking its list.
        adder.addDuringNotification = &late;
        source->AddSink(&adder);
        source->AddSink(&adder);  // once only
        EXPECT_EQ(source->sinks.size, 1u);

        void* lydia = Actor("Lydia");
        void* door = game_->CreateReference(29, 0, 0, 0);
        game_->SendOpenCloseEvent(door, lydia);
        EXPECT_EQ(adder.calls, 1);
        EXPECT_EQ(late.calls, 0);  // added while notifying: from the next notification on
        EXPECT_EQ(source->pendingAdd.size, 1u);  // moved over when the next notification starts
        game_->SendOpenCloseEvent(door, lydia);
        EXPECT_EQ(late.calls, 1);

        // A sink that stops the walk keeps the plugin's handler, registered after it, from the event.
        Recorder stopper{ RE::EventControl::Stop };
        // The stopper is put straight into the list of pending removals, without having been
        // registered. AddSink must take it off that list, or the next notification could drop it
        // again.
        source->pendingRemove.Append(&stopper);  // on its way out: adding it keeps it
        source->AddSink(&stopper);
        EXPECT_EQ(source->pendingRemove.size, 0u);
        // Registers the plugin's handler last. The order is then adder, late, stopper, handler, so
        // the stopper is called and the handler behind it is not: the noise count stays the same.
        AddEventSinks();
        const auto noises = game_->NoiseCount();
        game_->SendOpenCloseEvent(door, lydia);
        EXPECT_EQ(stopper.calls, 1);
        EXPECT_EQ(game_->NoiseCount(), noises);
        EXPECT_EQ(NewLines(), Lines{ "info|Event sinks added." });
    }

    // A game function of the event path missing from the database: the
    // process ends through the fatal report at the first call that needs it,
    // not before.
    struct MissingEventFunction
    {
        const char*   name;
        // The id left out of the written library, and the number the fatal report has to name.
        std::uint64_t missing;
        bool          atRegistration;  // AddEventSinks needs it; otherwise the first event
    };

    // GoogleTest finds this by the type's namespace and prints the name for a parameter, where it
    // would otherwise dump its bytes.
    void PrintTo(const MissingEventFunction& function, std::ostream* out) { *out << function.name; }

    // GoogleTest runs suites whose name ends in DeathTest before the others, so keep that ending:
    // other tests here start threads, which do not mix well with starting a child process.
    class MissingEventFunctionDeathTest : public ::testing::TestWithParam<MissingEventFunction>
    {};

    INSTANTIATE_TEST_SUITE_P(Functions, MissingEventFunctionDeathTest,
        ::testing::Values(MissingEventFunction{ "Hub", 14108, true }, MissingEventFunction{ "Allocate", 66859, true },
            MissingEventFunction{ "LockExclusive", 66977, false }, MissingEventFunction{ "UnlockExclusive", 66983, false },
            MissingEventFunction{ "RaiseDetectionEvent", 38311, false }),
        [](const ::testing::TestParamInfo<MissingEventFunction>& param) { return std::string{ param.param.name }; });

    // Loads with a database that lacks one of the event path's functions, then
    // registers the sinks and sends a searching group's event and a door's.
    [[noreturn]] void LoadAndSendEvents(const MissingEventFunction& function)
    {
        // Runs in the death test's child, so it sets up its own folder, host and game instead of
        // using the Events fixture. Only the fatal report may end it with code 1: a failed setup
        // exits with 3 and a run that gets through exits with 0, so neither can pass for the
        // expected death.
        qptest::TempDir root;
        host::Host      host;
        const auto*     game = qptest::StartGameFolder(root.path(), "se", false);
        if (!game) {
            std::exit(3);
        }
        const game::FileVersion version{ game->fileVersion[0], game->fileVersion[1], game->fileVersion[2],
            game->fileVersion[3] };
        std::vector<game::LibraryEntry> entries;
        // These are the ids the event path looks up. 66861 is written in each case, as no
        // parameter leaves it out. The library stores offsets, so the image base is taken off each
        // address.
        for (const std::uint64_t id : { 14108, 66859, 66861, 66977, 66983, 38311 }) {
            if (id != function.missing) {
                entries.push_back({ id, game->SiteAddress(id, 0) - game->ImageBase() });
            }
        }
        const auto plugins = root.path() / "Game" / "Data" / "SKSE" / "Plugins";
        if (!game::WriteLibrary(plugins / game::LibraryFileName(version), version, entries)) {
            std::exit(3);
        }
        kit::Init(reinterpret_cast<const kit::host::LoadInterface*>(host.Interface()));
        AddEventSinks();
        // For these functions AddEventSinks should already have ended the process. Getting here
        // means it did not, and code 0 makes the test fail.
        if (function.atRegistration) {
            std::exit(0);
        }
        game::ActorSpec spec;
        spec.name = "Guard";
        void* guard = game->CreateActor(spec);
        void* group = game->CreateCombatGroup(3);
        game->SetCombatGroup(guard, group);
        // The searching event needs the two lock functions and the door event the detection one.
        // With 38311 missing, the first event therefore passes and the second ends the process.
        game->SendCombatEvent(guard, 2);
        game->SendOpenCloseEvent(game->CreateReference(29, 0, 0, 0), guard);
        std::exit(0);
    }

    TEST_P(MissingEventFunctionDeathTest, EndsTheProcessAtTheFirstCallThatNeedsIt)
    {
        // The id is part of the expected text, so a death caused by some other missing function
        // does not pass.
        const std::string report = "Failed to find the id within the address library: " +
                                   std::to_string(GetParam().missing) +
                                   "\nThis means this script extender plugin is incompatible";
        EXPECT_EXIT(LoadAndSendEvents(GetParam()), ::testing::ExitedWithCode(1), report);
    }
}
