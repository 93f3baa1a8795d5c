#!/usr/bin/env python3
"""The layering check catches each kind of upward include in a small tree."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import check_layers  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


class CheckLayersTest(unittest.TestCase):
    def test_finds_every_upward_include_and_nothing_else(self):
        # platform/sim also includes include/, which every folder may; each
        # planted file also includes a folder it does stand on.
        faults = check_layers.check(os.path.join(HERE, "misplaced_include"))
        self.assertEqual(sorted(faults), sorted([
            "entry/startup.cpp:2: Windows header outside platform/win32",
            "entry/startup.cpp:4: entry/ includes native/engine_image.h",
            "include/quorvel_handler.h:4: Windows header outside platform/win32",
            "include/quorvel_handler.h:6: include/ includes adjust/setters.h",
            "exports/export_table.h:5: exports/ includes recording/recording.h",
            "platform/sim/os_sim.cpp:3: platform/sim/ includes platform/win32/os_win32.h",
            "platform/sim/os_sim.cpp:4: platform/sim/ includes state/host_layout.h",
            "state/module_state.h:4: state/ includes render/frame_hook.h",
            "preview/common/messages.cpp:4: preview/common/ includes preview/input/options.h",
            "preview/run/read_run.cpp:2: preview/run/ includes preview/live/keeper.h",
            "preview/input/script.cpp:4: preview/input/ includes adjust/setters.h",
            "preview/input/script.cpp:5: preview/input/ includes preview/stage/module.h",
            "preview/stage/module.cpp:4: preview/stage/ includes preview/output/trace.h",
            "preview/output/curves.cpp:2: preview/output/ includes preview/live/view.h",
            "preview/output/curves.cpp:4: preview/output/ includes "
            "preview/tests/support/preview_process.h",
            "preview/output/curves.cpp:5: preview/output/ includes state/module_state.h",
            "preview/live/live_window.cpp:3: preview/live/ includes preview/main.h",
            "preview/live/live_window.cpp:6: preview/live/ includes runner/process.h",
            "preview/main.cpp:5: preview/ includes runner/process.h",
            # The hosts and the programs on top of them.
            "native/fake_engine.cpp:4: native/ includes runner/process.h",
            "native/fake_engine.cpp:5: native/ includes tests/support/box_checks.h",
            "runner/process.cpp:3: Windows header outside platform/win32",
            "runner/process.cpp:5: runner/ includes explore/explore.h",
            "runner/tests/image_test.cpp:3: runner/tests/ includes explore/explore.h",
            "explore/explore.cpp:3: explore/ includes preview/stage/engine.h",
            "explore/explore.cpp:5: explore/ includes tools/trace.h",
            "stress/setter_stress.cpp:3: stress/ includes tests/support/fake_allegro.h",
            "fuzz/frames_fuzzer.cpp:4: fuzz/ includes stress/setter_stress.h",
            "bench/frame_bench.cpp:3: bench/ includes preview/stage/module.h",
            "tests/frame_hook_test.cpp:2: tests/ includes runner/process.h",
            "tests/support/box_checks.h:4: tests/support/ includes tests/frame_hook_test.h",
            "examples/punch_in.c:5: examples/ includes state/module_state.h",
            "preview/bench/run_bench.cpp:3: preview/bench/ includes "
            "runner/tests/support/targets.h",
            "tools/helper.cpp: tools/ has no row in the layer table",
        ]))

    def test_table_is_a_stack(self):
        # No folder stands, through the folders below it, on itself.
        def below(folder, seen):
            for lower in check_layers.TABLE[folder]:
                self.assertNotEqual(lower, seen[0], f"{' -> '.join(seen + [lower])}")
                if lower not in seen:
                    below(lower, seen + [lower])

        for folder in check_layers.TABLE:
            below(folder, [folder])

    def test_module_tree_is_a_stack(self):
        root = os.path.normpath(os.path.join(HERE, "..", ".."))
        self.assertEqual(check_layers.check(root), [])


if __name__ == "__main__":
    unittest.main()
