#pragma once

// Makes every Qt warning or critical message end the test, as QT_FATAL_WARNINGS
// would, except the one note that Qt 5.15's offscreen platform gives about
// propagateSizeHints(). Call it from initTestCase(): it takes over only when
// QT_FATAL_WARNINGS is set (as CTest sets it), and clears that variable so the
// note itself is not fatal. Earlier warnings were already fatal through it.
void InstallStrictMessageHandler();

// Without a runtime folder QStandardPaths warns as the application object starts,
// which would be fatal; gives the process a private one (0700), removed when it
// ends. Call it from the test class's static initMain(), before QTEST_MAIN creates
// the application object.
void UsePrivateRuntimeDir();
