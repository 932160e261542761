#pragma once

#include <QString>

// Keeps the API keys in this process's memory from other processes of the
// same user and from crash files, as far as the platform allows. On Linux no
// core dump is written, and the process is not dumpable, which also refuses a
// debugger's attach and reads of its memory through /proc; on Windows a crash
// ends the process before a dump of it can be taken. Runs first thing in
// main(), before any key is read. A developer build
// (TARNWICK_DEVELOPER_DUMPABLE) leaves the process as it is. Returns what
// could not be done; empty when all was.
QString hardenProcess();
