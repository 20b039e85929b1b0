# Builds the two programs with CMake and puts them into the package: the tool
# beside the Python layer (which runs it), and both programs, unchanged, as
# the environment's `quorvane` and `allquorvane` commands. Everything else
# is in pyproject.toml.
import os
import shutil
import subprocess
import sys
import sysconfig

import setuptools
from setuptools import Command, setup
from setuptools.command.build import build
from setuptools.command.build_py import build_py

try:
    from setuptools.command.build_scripts import build_scripts
except ImportError:  # setuptools before 69 keeps it with distutils
    from distutils.command.build_scripts import build_scripts

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # building without wheel: no wheel tag to set
    bdist_wheel = None

HERE = os.path.dirname(os.path.abspath(__file__))
# Programs built elsewhere (the release's static, cross and universal
# builds) are handed in with the wheel's platform tag: packaging/release.sh.
PREBUILT = os.environ.get("QUORVANE_PREBUILT")
PLATFORM_TAG = os.environ.get("QUORVANE_PLATFORM_TAG")
if PREBUILT:
    # The programs' own names say which system they are for.
    EXE = ".exe" if os.path.exists(os.path.join(PREBUILT, "quorvane.exe")) else ""
else:
    EXE = ".exe" if sys.platform == "win32" else ""
PROGRAMS = ["quorvane" + EXE, "allquorvane" + EXE]


def cmake_build_dir(command):
    return os.path.join(os.path.abspath(command.get_finalized_command("build").build_temp),
                        "cmake")


class BuildPrograms(Command):
    """Configures and builds the programs (optimised, without the tests)."""

    description = "build quorvane and allquorvane with CMake"
    user_options = []

    def initialize_options(self):
        pass

    def finalize_options(self):
        pass

    def run(self):
        if PREBUILT:
            self.programs_dir = os.path.abspath(PREBUILT)
            return
        build_dir = cmake_build_dir(self)
        jobs = str(max(1, min(os.cpu_count() or 1, 4)))
        subprocess.check_call(["cmake", "-S", HERE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                               "-DQUORVANE_TESTS=OFF"])
        subprocess.check_call(["cmake", "--build", build_dir, "--parallel", jobs, "--target",
                               "quorvane", "allquorvane"])
        self.programs_dir = build_dir


def programs_dir(command):
    builder = command.get_finalized_command("build_programs")
    if not getattr(builder, "programs_dir", None):
        command.run_command("build_programs")
    # Named as the distribution's scripts, so that the install step takes
    # them from the build (it installs none when the list is empty).
    command.distribution.scripts = [os.path.join(builder.programs_dir, name) for name in PROGRAMS]
    return builder.programs_dir


class BuildPy(build_py):
    """The Python layer, with the tool it runs in quorvane/_bin."""

    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "quorvane", "_bin")
        os.makedirs(target, exist_ok=True)
        source = os.path.join(programs_dir(self), "quorvane" + EXE)
        shutil.copy2(source, os.path.join(target, "quorvane" + EXE))


class BuildScripts(build_scripts):
    """Both programs as the environment's commands, copied byte for byte."""

    def finalize_options(self):
        super().finalize_options()
        self.scripts = []

    def run(self):
        folder = programs_dir(self)
        os.makedirs(self.build_dir, exist_ok=True)
        for name in PROGRAMS:
            target = os.path.join(self.build_dir, name)
            shutil.copy2(os.path.join(folder, name), target)
            os.chmod(target, 0o755)


class Build(build):
    sub_commands = [("build_programs", None)] + build.sub_commands

    def initialize_options(self):
        super().initialize_options()
        # Beside the CMake build folders of the test suite, not inside one;
        # the release builds in a folder of its own (QUORVANE_BUILD_BASE).
        self.build_base = os.environ.get("QUORVANE_BUILD_BASE") or "build-python"


class Distribution(setuptools.Distribution):
    """Programs for one platform, installed as commands: no pure package."""

    def has_scripts(self):
        return True

    def has_ext_modules(self):
        return True


commands = {
    "build": Build,
    "build_programs": BuildPrograms,
    "build_py": BuildPy,
    "build_scripts": BuildScripts,
}

if bdist_wheel is not None:

    class BdistWheel(bdist_wheel):
        """A wheel for this platform (it carries programs), for any Python 3."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            _, _, platform = super().get_tag()
            return "py3", "none", PLATFORM_TAG or platform

    commands["bdist_wheel"] = BdistWheel

setup(cmdclass=commands, distclass=Distribution)
