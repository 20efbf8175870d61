// A note's sync state as the store computes it. Windows exchange it by name
// ("savedOnDevice", "waitingToSync", "synced", "needsAttention"); a note
// without a status counts as savedOnDevice. Its names are read and written
// in core/store/sync_records.h.
#pragma once

namespace corvadel {

enum class NoteSyncStatus { savedOnDevice, waitingToSync, synced, needsAttention };

}  // namespace corvadel
