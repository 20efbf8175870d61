// A note's sync state as the store computes it, exchanged between windows and
// views by name.
#pragma once

namespace corvadel {

enum class NoteSyncStatus { savedOnDevice, waitingToSync, synced, needsAttention };

}  // namespace corvadel
