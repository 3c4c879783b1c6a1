"""Hypothesis profiles for the property tests of this suite: "dev", quick and random, for
working on the module, and "ci", repeatable and large, for continuous integration.
HYPOTHESIS_PROFILE picks one; with CI set (as CI runs do) the default is "ci".
PALIMAR_CASES, if set, replaces the profile's number of cases per operation.

The profile is applied by decorating a test with `cases` (or `cases_scaled(k)` for a test
whose examples are k times dearer), so that loading this module changes nothing for tests
that do not ask for it.
"""

import os

from hypothesis import HealthCheck, settings

CASES_PER_OPERATION = {"dev": 300, "ci": 10_000}

_common = dict(
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
settings.register_profile("dev", max_examples=CASES_PER_OPERATION["dev"], **_common)
settings.register_profile(
    "ci",
    max_examples=CASES_PER_OPERATION["ci"],
    derandomize=True,
    database=None,
    print_blob=True,
    **_common,
)

PROFILE = os.environ.get("HYPOTHESIS_PROFILE") or ("ci" if os.environ.get("CI") else "dev")
if PROFILE not in CASES_PER_OPERATION:
    raise RuntimeError(f"HYPOTHESIS_PROFILE={PROFILE!r}: expected dev or ci")

_chosen = settings.get_profile(PROFILE)
if os.environ.get("PALIMAR_CASES"):
    _chosen = settings(_chosen, max_examples=int(os.environ["PALIMAR_CASES"]))
cases = settings(_chosen)


def cases_scaled(fraction):
    """The profile with `fraction` of its examples, for tests that add to a main one."""
    base = _chosen
    return settings(base, max_examples=max(1, int(base.max_examples * fraction)))
