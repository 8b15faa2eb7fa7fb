// Where the component's warnings go while quillproof runs.
//
// The component writes its warnings to the host log; quillproof takes them
// over with a log sink. A failed request to the server is not printed as it
// comes (unless verbose): it is remembered, so that quillproof can say once,
// at the end, that the server could not be reached (and never that no errors
// were found). Every other warning is printed on stderr in quillproof's
// style, without credentials.
//
// Thread-safe: the component logs from the proofreading threads.
#pragma once

namespace quillproof::componentlog
{
// Installs the sink and makes sure the component's warnings are composed.
void install(bool verbose);
// Gives the default sink back.
void uninstall();

// True when a request to the server failed since the last reset.
bool requestFailed();
void reset();
} // namespace quillproof::componentlog
