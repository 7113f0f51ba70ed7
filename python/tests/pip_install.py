#!/usr/bin/env python3
"""pip installs the module from a copy of python/ (offline, with Debian's setuptools and without build
isolation) against a build tree's liborvane.a, and the installed module renders an example.

    pip_install.py PYTHON BUILD INCLUDE EXAMPLES
"""
import os
import shutil
import subprocess
import sys
import tempfile

python, build, include, examples = sys.argv[1:5]
here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
with tempfile.TemporaryDirectory() as tmp:
    src, site = os.path.join(tmp, "python"), os.path.join(tmp, "site")
    shutil.copytree(here, src, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__", "tests"))
    env = dict(os.environ, ORVANE_BUILD=build, ORVANE_INCLUDE=include, PIP_DISABLE_PIP_VERSION_CHECK="1",
               PIP_ROOT_USER_ACTION="ignore")
    r = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
                        "--target", site, src], env=env, capture_output=True, text=True, cwd=tmp)
    if r.returncode != 0:
        sys.exit(f"pip install exited {r.returncode}:\n{r.stdout}{r.stderr}")
    code = ("import orvane\n"
            f"y, sr = orvane.render({os.path.join(examples, 'sine.saol')!r}, score={os.path.join(examples, 'sine.sasl')!r})\n"
            "print(orvane.__file__, y.shape, sr)\n")
    r = subprocess.run([python, "-c", code], env=dict(os.environ, PYTHONPATH=site), capture_output=True, text=True,
                       cwd=tmp)
    print(r.stdout, r.stderr)
    if r.returncode != 0 or not r.stdout.startswith(site) or "44100" not in r.stdout:
        sys.exit("the pip-installed module does not render")
