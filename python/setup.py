"""Builds crushlet._crushlet from the binding and the library's own sources in ../packer.

The library is compiled into the extension itself, so the installed module needs no
libcrushlet beside it, and `pip install ./python` needs no earlier CMake build.
"""
import os
import re
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
PACKER = HERE.parent / "packer"
if not (PACKER / "include" / "crushlet.h").is_file():
    raise SystemExit(f"crushlet: the library's sources are not at {PACKER}; build from a checkout")


def library_version():
    """MAJOR.MINOR.PATCH from the CRUSHLET_VERSION_ macros of the public header."""
    header = (PACKER / "include" / "crushlet.h").read_text()
    parts = [re.search(rf"#define CRUSHLET_VERSION_{part} (\d+)", header).group(1)
             for part in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


class BuildWithLibrary(build_ext):
    """Adds the library's sources to the extension, and compiles them side by side.

    They are added here, at build time, because they lie outside this folder: setuptools
    refuses such paths among setup()'s arguments.
    """

    def build_extension(self, ext):
        ext.sources = ext.sources + sorted(str(path) for path in (PACKER / "lib").glob("*.cpp"))
        # A changed header rebuilds the extension; setuptools itself watches only the sources.
        ext.depends = ext.depends + [str(path) for path in (PACKER / "lib").glob("*.h")] + [
            str(PACKER / "include" / "crushlet.h")]
        compile_one = self.compiler.compile
        jobs = int(os.environ.get("CRUSHLET_BUILD_JOBS", min(os.cpu_count() or 1, 6)))

        def compile_all(sources, **options):
            def compile_source(source):
                flags = list(options.get("extra_postargs") or [])
                if Path(source).is_relative_to(PACKER):
                    # Python's own flags add -fwrapv and the stack protector, which the release
                    # build of the library lacks: unpacking 11.7 MB took 6.5 ms with them and
                    # 6.1 ms without, as long as the C calls in a program of their own.
                    flags += ["-fno-wrapv", "-fno-stack-protector"]
                return compile_one([source], **{**options, "extra_postargs": flags})

            with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
                return [obj for objects in pool.map(compile_source, sources) for obj in objects]

        self.compiler.compile = compile_all
        try:
            super().build_extension(ext)
        finally:
            self.compiler.compile = compile_one


extension = Extension(
    "crushlet._crushlet",
    sources=["ext/crushlet_module.cpp"],
    include_dirs=[str(PACKER / "include"), str(PACKER)],
    language="c++",
    extra_compile_args=["-std=c++20", "-O3", "-fvisibility=hidden", "-Wall", "-Wextra"],
    extra_link_args=["-pthread", f"-Wl,--version-script={HERE / 'ext' / 'module.map'}"],
)

setup(version=library_version(), ext_modules=[extension], cmdclass={"build_ext": BuildWithLibrary})
