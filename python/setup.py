"""Builds the orvane module against liborvane: the static library of a build tree (ORVANE_BUILD, by
default ../build beside this folder) or, when there is none, the installed one that pkg-config finds.

    pip install ./python --no-build-isolation
"""
import os
import subprocess

from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))
build = os.environ.get("ORVANE_BUILD", os.path.join(here, "..", "build"))
archive = os.path.join(build, "liborvane.a")


def pybind11_include():
    import pybind11

    return pybind11.get_include()


if os.path.exists(archive):
    include_dirs = [os.path.join(here, "..", "include")]
    extra_objects = [archive]
    libraries = []
    library_dirs = []
else:
    def pkg(flag):
        return subprocess.check_output(["pkg-config", flag, "orvane"], text=True).split()

    include_dirs = [f[2:] for f in pkg("--cflags-only-I")]
    extra_objects = []
    library_dirs = [f[2:] for f in pkg("--libs-only-L")]
    libraries = [f[2:] for f in pkg("--libs-only-l")]

setup(
    name="orvane",
    version="0.9.5",
    description="SAOL orchestras compiled and rendered into NumPy arrays",
    packages=["orvane"],
    ext_modules=[
        Extension(
            "orvane._orvane",
            ["orvane_module.cpp"],
            include_dirs=include_dirs + [pybind11_include()],
            extra_objects=extra_objects,
            libraries=libraries,
            library_dirs=library_dirs,
            language="c++",
            extra_compile_args=["-std=c++20", "-O2", "-fvisibility=hidden"],
        )
    ],
    install_requires=["numpy"],
    zip_safe=False,
)
