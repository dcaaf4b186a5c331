#pragma once

namespace windows {

// The event a stop request sets (a HANDLE; auto-reset, so whoever waits
// for it uses the request up): the hook's watch waits for it too.
void* stopRequestEvent();

}  // namespace windows
