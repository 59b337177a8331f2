#pragma once

// The deployment layer: what `stacks push`, `stacks init` and
// `stacks setup-cicd` share below the commands. Its parts live beside this
// header, each with a header of its own.
namespace dz::deploy {}
