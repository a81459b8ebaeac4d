"""The signed release manifest, as a bootstrap meets it: repositories made with quarzel-publish,
served on loopback by real peers (static HTTP servers, file:// folders), mirrors that swap, replay,
strip or freeze what they serve, and the option release_manifest."""

import json

import pytest


def test_release_manifest_takes_if_offered_or_required(bootstrap):
    status = bootstrap.run("--bootstrap-status", "--json")
    assert status.returncode == 0, status.stderr
    assert json.loads(status.stdout)["options"]["release_manifest"] == {"value": "if-offered", "source": "default"}

    wrong = bootstrap.run("--versions", "-o", "release_manifest=sometimes")
    assert wrong.returncode == 1
    assert "release_manifest must be if-offered or required, not \"sometimes\"" in wrong.stderr
