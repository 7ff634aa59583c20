// What each hook adds to the game's call. The hooks are installed once; each
// benchmark then switches its site's five bytes (or the table slot) between
// the hook and the game's own callee, so patched and unpatched calls
// interleave within one run and drift in machine load falls on both alike.
//
// Hook/*: time per call through the hook ("hook_ns"), against the game's own
// call through the same site ("game_ns"); "ratio" = hook / game. The game's
// routines run hundreds of bytes of nop padding before their calls (0x526
// before the detection call), so these time copies of them without it, built
// here in memory near the game: the same argument handling and `call rel32`,
// patched like the real site.
//
// Instructions/*: a fixed count of calls through the game's real routines,
// patched (Counted<..., true>) and not (Counted<..., false>), for callgrind.
// Floor/pickpocket: a hook that makes only the four game calls the formula
// must make, at the pickpocket routine's copy.

#include "game/client.h"
#include "graphhandler/graphhandler.h"
#include "hooks/detection.h"
#include "hooks/hooks.h"
#include "hooks/pickpocket.h"
#include "host/host.h"
#include "kit/hook/trampoline.h"
#include "kit/host/init.h"
#include "kit/re/objects.h"
#include "support.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <type_traits>

#if !defined(__x86_64__) || defined(_WIN32)
#error "the routines built here are System V x86-64 code"
#endif

namespace
{
    namespace fs = std::filesystem;

    // Bytes that a benchmark switches between the game's and the hook's.
    struct Patch
    {
        std::uintptr_t               address = 0;
        std::size_t                  size = 0;
        std::array<unsigned char, 8> game{};
        std::array<unsigned char, 8> hook{};

        void Set(bool hooked) const
        {
            std::uint32_t error = 0;
            if (kit::ProtectedWrite(address, hooked ? hook.data() : game.data(), size, error) !=
                kit::WriteOutcome::written) {
                std::abort();
            }
        }
    };

    std::array<unsigned char, 8> Read(std::uintptr_t address, std::size_t size)
    {
        std::array<unsigned char, 8> bytes{};
        std::memcpy(bytes.data(), reinterpret_cast<const void*>(address), size);
        return bytes;
    }

    // Where the call `bytes` leads when it lies at `site`.
    std::uintptr_t CalleeOf(std::uintptr_t site, const std::array<unsigned char, 8>& bytes)
    {
        std::int32_t displacement;
        std::memcpy(&displacement, bytes.data() + 1, sizeof displacement);
        return site + 5 + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(displacement));
    }

    std::array<unsigned char, 8> CallTo(std::uintptr_t site, std::uintptr_t callee)
    {
        const auto displacement = static_cast<std::int32_t>(static_cast<std::intptr_t>(callee - (site + 5)));
        std::array<unsigned char, 8> bytes{ 0xE8 };
        std::memcpy(bytes.data() + 1, &displacement, sizeof displacement);
        return bytes;
    }

    // The game's detection routine without its padding: the four stack
    // arguments copied down, the call, the return.
    constexpr unsigned char kDetectionRoutine[] = {
        0x48, 0x83, 0xEC, 0x28,        // sub  $0x28, %rsp
        0x48, 0x8B, 0x44, 0x24, 0x30,  // mov  0x30(%rsp), %rax
        0x48, 0x89, 0x04, 0x24,        // mov  %rax, (%rsp)
        0x48, 0x8B, 0x44, 0x24, 0x38,  // mov  0x38(%rsp), %rax
        0x48, 0x89, 0x44, 0x24, 0x08,  // mov  %rax, 0x8(%rsp)
        0x48, 0x8B, 0x44, 0x24, 0x40,  // mov  0x40(%rsp), %rax
        0x48, 0x89, 0x44, 0x24, 0x10,  // mov  %rax, 0x10(%rsp)
        0x48, 0x8B, 0x44, 0x24, 0x48,  // mov  0x48(%rsp), %rax
        0x48, 0x89, 0x44, 0x24, 0x18,  // mov  %rax, 0x18(%rsp)
        0xE8, 0, 0, 0, 0,              // call (the site)
        0x48, 0x83, 0xC4, 0x28,        // add  $0x28, %rsp
        0xC3,                          // ret
    };
    constexpr std::size_t kDetectionRoutineSite = 43;

    // The game's pickpocket routine without its padding (also the display
    // routine's chance call, whose own padding and second call are left out).
    constexpr unsigned char kChanceRoutine[] = {
        0x48, 0x83, 0xEC, 0x08,  // sub  $0x8, %rsp
        0xE8, 0, 0, 0, 0,        // call (the site)
        0x48, 0x83, 0xC4, 0x08,  // add  $0x8, %rsp
        0xC3,                    // ret
    };
    constexpr std::size_t kChanceRoutineSite = 4;

    struct Copy
    {
        std::uintptr_t routine = 0;
        Patch          site;
    };

    struct Scene
    {
        const game::GameInterface* game = nullptr;
        void*                      source = nullptr;
        void*                      target = nullptr;
        void*                      thief = nullptr;  // the player
        void*                      item = nullptr;
        Patch                      detection, pickpocket, display, graph;  // the game's own sites and slot
        Copy                       detectionCopy, pickpocketCopy, displayCopy;
        Patch                      floor;  // the pickpocket copy's call to FloorChance
    };

    // A hook of this program's own with only the formula's game calls (scene
    // query, sight check, two running checks), no settings read, no formula:
    // what any hook at this site that makes them costs.
    std::int32_t FloorChance(float, float, std::uint32_t, float, RE::Actor* thief, RE::Actor* target, std::uintptr_t,
        RE::TESForm*)
    {
        bool seen = false;
        const bool scene = target->reference.SceneQuery() != nullptr;
        const bool sight = target->SightCheck(&thief->reference, &seen);
        const bool running = target->RunningCheck();
        return scene + sight + running + thief->RunningCheck();
    }

    // A routine's copy near the game, whose call at `siteOffset` leads where
    // the real site's call leads in each state.
    Copy MakeCopy(const unsigned char* code, std::size_t size, std::size_t siteOffset, const Patch& real)
    {
        auto* block = kit::DefaultTrampoline().Allocate(size);
        std::memcpy(block, code, size);
        Copy copy;
        copy.routine = reinterpret_cast<std::uintptr_t>(block);
        copy.site.address = copy.routine + siteOffset;
        copy.site.size = 5;
        copy.site.game = CallTo(copy.site.address, CalleeOf(real.address, real.game));
        copy.site.hook = CallTo(copy.site.address, CalleeOf(real.address, real.hook));
        copy.site.Set(false);
        return copy;
    }

    // The game, started and hooked once for every benchmark of this program.
    Scene& TheScene()
    {
        static Scene scene = [] {
            static qptest::TempDir root;
            static host::Host      host;
            const auto             folder = root.path() / "Game";
            const auto             plugins = folder / "Data" / "SKSE" / "Plugins";
            fs::create_directories(plugins);
            const auto image = game::VariantExecutable("se");
            fs::copy_file(image, folder / image.filename());
            Scene made;
            made.game = game::LoadGame(folder / image.filename());
            if (!made.game || !made.game->WriteAddressLibrary(plugins.string().c_str(), 0)) {
                std::abort();
            }
            fs::current_path(folder);
            kit::Init(reinterpret_cast<const kit::host::LoadInterface*>(host.Interface()));
            game::ActorSpec spec;
            spec.name = "Watcher";
            made.source = made.game->CreateActor(spec);
            made.target = made.game->CreateActor(spec);
            made.thief = made.game->Player();
            made.item = made.game->CreateItem("Purse");

            const auto sitePatch = [&](std::uint64_t routine, std::uint32_t offset) {
                Patch patch;
                patch.address = made.game->SiteAddress(routine, offset);
                patch.size = 5;
                patch.game = Read(patch.address, patch.size);
                return patch;
            };
            made.detection = sitePatch(41659, 0x526);
            made.pickpocket = sitePatch(39568, 0x128);
            made.display = sitePatch(50201, 0x213);
            made.graph.address = made.game->PlayerGraphTable() + 8;
            made.graph.size = 8;
            made.graph.game = Read(made.graph.address, 8);

            InstallHooks();
            InstallDetectionHook();
            InstallPickpocketHook();
            InstallPickpocketDisplayHook();
            for (Patch* patch : { &made.detection, &made.pickpocket, &made.display, &made.graph }) {
                patch->hook = Read(patch->address, patch->size);
            }

            kit::ReserveTrampoline(sizeof kDetectionRoutine + 2 * sizeof kChanceRoutine + 14, false);
            made.detectionCopy = MakeCopy(kDetectionRoutine, sizeof kDetectionRoutine, kDetectionRoutineSite,
                made.detection);
            made.pickpocketCopy = MakeCopy(kChanceRoutine, sizeof kChanceRoutine, kChanceRoutineSite, made.pickpocket);
            made.displayCopy = MakeCopy(kChanceRoutine, sizeof kChanceRoutine, kChanceRoutineSite, made.display);
            made.floor = made.pickpocketCopy.site;
            if (!kit::PatchCallSite(
                    kit::DefaultTrampoline(), made.floor.address, reinterpret_cast<std::uintptr_t>(&FloorChance))) {
                std::abort();
            }
            made.floor.hook = Read(made.floor.address, made.floor.size);
            made.floor.Set(false);
            return made;
        }();
        return scene;
    }

    // The calls, as the game makes them: a detection check whose target is
    // not the player (the hook only forwards), and a pickpocket chance on
    // the formula path.
    void CallDetection(std::uintptr_t routine)
    {
        static std::int32_t value = 0;
        const Scene&        scene = TheScene();
        benchmark::DoNotOptimize(reinterpret_cast<game::DetectionRoutine>(routine)(
            scene.source, scene.target, &value, 4, 5, 6, 7, 8, 9, 10));
    }

    void CallChance(std::uintptr_t routine)
    {
        const Scene& scene = TheScene();
        benchmark::DoNotOptimize(reinterpret_cast<game::PickpocketRoutine>(routine)(
            40.0f, 25.5f, 120, 3.0f, scene.thief, scene.target, 0, scene.item));
    }

    void CallGraph(std::uintptr_t)
    {
        benchmark::DoNotOptimize(TheScene().game->CallPlayerGraph(1, 2));
    }

    using Caller = void (*)(std::uintptr_t routine);
    using Clock = std::chrono::steady_clock;

    constexpr int kBlock = 2000;   // calls timed in each state, per iteration
    constexpr int kWarmUp = 64;    // calls after each switch, not timed

    double TimeBlock(Caller call, std::uintptr_t routine)
    {
        for (int i = 0; i < kWarmUp; ++i) {
            call(routine);
        }
        const auto start = Clock::now();
        for (int i = 0; i < kBlock; ++i) {
            call(routine);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // Each iteration times a block of calls through the hook and a block
    // through the game's own callee; the benchmark's time is the hook's block.
    void Interleaved(benchmark::State& state, Caller call, std::uintptr_t routine, const Patch& patch)
    {
        double hook = 0;
        double game = 0;
        for (auto _ : state) {
            patch.Set(true);
            const double hooked = TimeBlock(call, routine);
            patch.Set(false);
            game += TimeBlock(call, routine);
            hook += hooked;
            state.SetIterationTime(hooked);
        }
        patch.Set(false);
        const double calls = static_cast<double>(state.iterations()) * kBlock;
        state.counters["hook_ns"] = hook / calls * 1e9;
        state.counters["game_ns"] = game / calls * 1e9;
        state.counters["ratio"] = hook / game;
    }

    // One site's benchmarks: the call the game makes there, its real routine
    // and copy, and the bytes each one switches.
    struct SiteRun
    {
        Caller         call;
        std::uintptr_t routine;
        const Patch*   patch;
        std::uintptr_t copy;
        const Patch*   copyPatch;
    };

    // Tags that name the sites in callgrind's output.
    struct detection;
    struct pickpocket;
    struct display;
    struct graph;
    struct pickpocket_floor;

    template <class Site>
    SiteRun RunOf()
    {
        const Scene& scene = TheScene();
        const auto   address = [](auto routine) { return reinterpret_cast<std::uintptr_t>(routine); };
        if constexpr (std::is_same_v<Site, detection>) {
            return { &CallDetection, address(scene.game->detectionRoutine), &scene.detection,
                scene.detectionCopy.routine, &scene.detectionCopy.site };
        } else if constexpr (std::is_same_v<Site, pickpocket>) {
            return { &CallChance, address(scene.game->pickpocketRoutine), &scene.pickpocket,
                scene.pickpocketCopy.routine, &scene.pickpocketCopy.site };
        } else if constexpr (std::is_same_v<Site, display>) {
            return { &CallChance, address(scene.game->displayRoutine), &scene.display, scene.displayCopy.routine,
                &scene.displayCopy.site };
        } else if constexpr (std::is_same_v<Site, graph>) {
            // The game's own call through the slot has no padding.
            return { &CallGraph, 0, &scene.graph, 0, &scene.graph };
        } else {
            return { &CallChance, scene.pickpocketCopy.routine, &scene.floor, scene.pickpocketCopy.routine,
                &scene.floor };
        }
    }

    template <class Site>
    void Hook(benchmark::State& state)
    {
        const SiteRun run = RunOf<Site>();
        Interleaved(state, run.call, run.copy, *run.copyPatch);
    }

    constexpr int kCounted = 10000;

    template <class Site, bool hooked>
    [[gnu::noipa]] void Counted(const SiteRun& run)
    {
        for (int i = 0; i < kCounted; ++i) {
            run.call(run.routine);
        }
    }

    template <class Site>
    void Instructions(benchmark::State& state)
    {
        const SiteRun run = RunOf<Site>();
        for (auto _ : state) {
            run.patch->Set(true);
            Counted<Site, true>(run);
            run.patch->Set(false);
            Counted<Site, false>(run);
        }
    }
}

BENCHMARK(Hook<detection>)->Name("Hook/detection")->UseManualTime();
BENCHMARK(Hook<pickpocket>)->Name("Hook/pickpocket")->UseManualTime();
BENCHMARK(Hook<display>)->Name("Hook/display")->UseManualTime();
BENCHMARK(Hook<graph>)->Name("Hook/graph")->UseManualTime();
BENCHMARK(Hook<pickpocket_floor>)->Name("Floor/pickpocket")->UseManualTime();
BENCHMARK(Instructions<detection>)->Name("Instructions/detection")->Iterations(1);
BENCHMARK(Instructions<pickpocket>)->Name("Instructions/pickpocket")->Iterations(1);
BENCHMARK(Instructions<display>)->Name("Instructions/display")->Iterations(1);
BENCHMARK(Instructions<graph>)->Name("Instructions/graph")->Iterations(1);
BENCHMARK(Instructions<pickpocket_floor>)->Name("Instructions/pickpocket_floor")->Iterations(1);
