#!/usr/bin/env python3
"""The layer check against small trees of its own: a clean one passes, one
upward include or link fails and is named."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                     "check-layers")

# Three layers; "mid" may use "low", nothing may use a later one.
BASE_TREE = {
    "cmake/Marlune.cmake": "set(MARLUNE_FOLDERS low mid top)\n",
    "low/a/CMakeLists.txt": "marlune_library(low_a SOURCES a.cpp)\n",
    "low/a/a.h": "#pragma once\n",
    "low/a/a.cpp": '#include "low/a/a.h"\n#include <string>\n',
    "mid/b/CMakeLists.txt": "marlune_library(mid_b SOURCES b.cpp\n  DEPS low_a)\n",
    "mid/b/b.h": '#pragma once\n#include "low/a/a.h"\n',
    "mid/b/b.cpp": '#include "mid/b/b.h"\n',
    "top/c/CMakeLists.txt": "marlune_library(top_c SOURCES c.cpp DEPS mid_b low_a)\n",
    "top/c/c.cpp": '#include "mid/b/b.h"\n#include "low/a/a.h"\n',
    "tests/fakes/CMakeLists.txt": "marlune_library(test_fakes SOURCES fake.cpp DEPS low_a)\n",
    "tests/fakes/fake.cpp": '#include "low/a/a.h"\n',
}


def run_check(changes):
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**BASE_TREE, **changes}.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class LayerCheckTest(unittest.TestCase):
    def test_a_tree_in_order_passes(self):
        self.assertEqual(run_check({}), (0, ""))

    def test_an_upward_use_fails_naming_file_and_include(self):
        cases = [
            ("include in a source", {"low/a/a.cpp": '#include "low/a/a.h"\n\n#include "top/c/c.h"\n'},
             'low/a/a.cpp:3: #include "top/c/c.h"'),
            ("include in a header", {"mid/b/b.h": '#pragma once\n#  include "top/c/c.h"\n'},
             'mid/b/b.h:2: #  include "top/c/c.h"'),
            ("link line", {"mid/b/CMakeLists.txt": "marlune_library(mid_b SOURCES b.cpp\n  DEPS low_a top_c)\n"},
             "mid/b/CMakeLists.txt:1: links top_c"),
            ("target_link_libraries", {"low/a/CMakeLists.txt": textwrap.dedent("""\
                marlune_library(low_a SOURCES a.cpp)
                target_link_libraries(low_a PRIVATE mid_b)
                """)}, "low/a/CMakeLists.txt:2: links mid_b"),
            ("a test's fake in the program", {"top/c/c.cpp": '#include "tests/fakes/fake.h"\n'},
             'top/c/c.cpp:1: #include "tests/fakes/fake.h"'),
            ("a test's fake linked", {"top/c/CMakeLists.txt": "marlune_library(top_c DEPS test_fakes)\n"},
             "top/c/CMakeLists.txt:1: links test_fakes"),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                status, out = run_check(changes)
                self.assertEqual(status, 1)
                self.assertEqual(out.strip(), expected)

    def test_system_headers_and_own_folder_are_not_faults(self):
        status, _ = run_check({"low/a/a.cpp": '#include <top/c/c.h>\n#include "low/a/a.h"\n#include "a.h"\n'})
        self.assertEqual(status, 0)


if __name__ == "__main__":
    unittest.main()
