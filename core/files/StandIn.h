#pragma once
// Stand-ins for work of areas not built yet (file transfers, media, GIF
// sends, voice-clip playback): each keeps what it was handed and logs that
// the area is not available, so that the commands that queue it are complete
// and testable. The real classes replace them file by file.
namespace standin {
// Logs "<what> is not available: <detail>" once per call.
void notAvailable(const char* what, const char* detail);
} // namespace standin
