// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace splitmere {

/// Process-wide settings the survey and the copy rely on, made once by each program's main():
/// a file written past RLIMIT_FSIZE fails its write instead of ending the process (SIGXFSZ
/// ignored), and the open-file limit is raised to its hard limit, since deep trees hold folders
/// open level by level.
void PrepareProcess();

} // namespace splitmere
