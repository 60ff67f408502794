// The plug-in's state in the host's project: roles, guide choices, amounts, phrase edits and cuts
// of every audio modification.
#include "CorvaneDocumentController.h"

namespace corvane
{

// Not written yet: the archive carries nothing, and a restore changes nothing but asks for a
// refresh, as any restore does.
bool CorvaneDocumentController::doRestoreObjectsFromStream (ara::ARAInputStream&, const ara::ARARestoreObjectsFilter*)
{
    needsRefresh = true;
    return true;
}

bool CorvaneDocumentController::doStoreObjectsToStream (ara::ARAOutputStream&, const ara::ARAStoreObjectsFilter*)
{
    return true;
}

} // namespace corvane
