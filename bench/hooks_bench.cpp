// What each call-site hook adds to the game's call: the game's routine before
// the patch against the same routine after it, in one process. The unpatched
// benchmarks run first; the first patched one installs the hooks.

#include "game/client.h"
#include "graphhandler/graphhandler.h"
#include "hooks/hooks.h"
#include "host/host.h"
#include "kit/host/init.h"
#include "support.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace
{
    namespace fs = std::filesystem;

    struct Scene
    {
        const game::GameInterface* game = nullptr;
        void*                      source = nullptr;
        void*                      target = nullptr;
        void*                      item = nullptr;
        bool                       patched = false;
    };

    // The game, started once for every benchmark of this program.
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
            made.item = made.game->CreateItem("Purse");
            return made;
        }();
        return scene;
    }

    bool Prepare(benchmark::State& state, bool patched)
    {
        auto& scene = TheScene();
        if (patched && !scene.patched) {
            InstallHooks();
            InstallDetectionHook();
            InstallPickpocketHook();
            InstallPickpocketDisplayHook();
            scene.patched = true;
        }
        if (!patched && scene.patched) {
            state.SkipWithError("the unpatched benchmarks must run before the patched ones");
            return false;
        }
        return true;
    }

    // A detection check whose target is not the player: the hook only forwards.
    void Detection(benchmark::State& state, bool patched)
    {
        if (!Prepare(state, patched)) {
            return;
        }
        auto&        scene = TheScene();
        std::int32_t value = 0;
        for (auto _ : state) {
            benchmark::DoNotOptimize(
                scene.game->detectionRoutine(scene.source, scene.target, &value, 4, 5, 6, 7, 8, 9, 10));
        }
    }

    // The pickpocket chance (the game's formula, or the alternative one), and
    // the pickpocket menu's routine, whose chance call the display hook takes.
    void Chance(benchmark::State& state, bool patched, game::PickpocketRoutine game::GameInterface::*routine)
    {
        if (!Prepare(state, patched)) {
            return;
        }
        auto&      scene = TheScene();
        void*      thief = scene.game->Player();
        const auto call = scene.game->*routine;
        for (auto _ : state) {
            benchmark::DoNotOptimize(call(40.0f, 25.5f, 120, 3.0f, thief, scene.target, 0, scene.item));
        }
    }
}

namespace
{
    // A call through the player's animation-event slot: the hook only forwards.
    void Graph(benchmark::State& state, bool patched)
    {
        if (!Prepare(state, patched)) {
            return;
        }
        auto& scene = TheScene();
        for (auto _ : state) {
            benchmark::DoNotOptimize(scene.game->CallPlayerGraph(1, 2));
        }
    }
}

BENCHMARK_CAPTURE(Graph, unpatched, false);
BENCHMARK_CAPTURE(Detection, unpatched, false);
BENCHMARK_CAPTURE(Chance, pickpocket_unpatched, false, &game::GameInterface::pickpocketRoutine);
BENCHMARK_CAPTURE(Chance, display_unpatched, false, &game::GameInterface::displayRoutine);
BENCHMARK_CAPTURE(Graph, patched, true);
BENCHMARK_CAPTURE(Detection, patched, true);
BENCHMARK_CAPTURE(Chance, pickpocket_patched, true, &game::GameInterface::pickpocketRoutine);
BENCHMARK_CAPTURE(Chance, display_patched, true, &game::GameInterface::displayRoutine);
