# Files compiled on their own in a unity build (DZ_UNITY): each has a
# helper whose name another file of its library uses too.
set(DZ_UNITY_ALONE
  src/commands/stacks/profiles.cpp
  src/commands/upkeep/update.cpp
  src/forge/forgejo.cpp
  src/forge/github.cpp
  src/forge/gitlab.cpp
  tests/commands/cicd/gitlab_test.cpp
  tests/commands/cicd/setup_cicd_test.cpp
  tests/commands/pages/uploads_http2_test.cpp
  tests/http/multiplexed_client_test.cpp
  tests/support/fake_h2_server.cpp
  tests/support/fake_platform.cpp
  tests/support/run_command.cpp
)
