#pragma once
// The sign-in window's QR road, as a front end drives it: ask the service for
// a QR code, store the confirmation wait's URL, time-out and rounds in Core,
// and queue the scan wait on WaitScanThread. Shared by the headless front end
// and the whole-path benchmark.
#include <QString>

// Blocks up to 10 s for the QR code; false (with a line on stderr) when none came.
bool queueQrSignIn(const QString& qrUrl);
