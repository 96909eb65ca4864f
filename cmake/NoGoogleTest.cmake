# The one test of a build without GoogleTest: it fails, saying what to install.
message(FATAL_ERROR "GoogleTest not found: install libgtest-dev")
