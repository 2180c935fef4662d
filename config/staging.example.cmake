# Staging configuration: the release's keys with loopback servers, to test a release build on
# one machine before shipping it (README.md, "Test your release build"). Keep it beside your
# release.cmake, outside the repository, and build it into a folder of its own. Never ship it.
include("${CMAKE_CURRENT_LIST_DIR}/release.cmake")
set(KEST_RELEASE OFF)                                   # loopback and plain http are allowed
set(KEST_PATCH_BASE_URL "http://127.0.0.1:18480/")
set(KEST_HOMEPAGE_URL "https://localhost:18443")
set(KEST_WEB_DOMAIN "localhost")
set(KEST_TELEMETRY_URL "http://127.0.0.1:18481")
