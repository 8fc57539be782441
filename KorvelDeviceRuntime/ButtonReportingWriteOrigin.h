#pragma once

namespace korvel {

// Who asked for a control's reporting write: decides whether the termination restore refuses it,
// what is written and whether a failed verification is undone.
enum class ButtonReportingWriteOrigin {
    callerWrite,        // the requested remap and diversion; refused once termination began; undone
    restoreDefault,     // no remap, no diversion; never refused; undone
    terminationRestore, // no remap, no diversion; never refused; not undone
};

} // namespace korvel
