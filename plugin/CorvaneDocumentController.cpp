#include "CorvaneDocumentController.h"

namespace corvane
{

// The document carries no state of its own yet: nothing to restore, nothing to store.
bool CorvaneDocumentController::doRestoreObjectsFromStream (ara::ARAInputStream&, const ara::ARARestoreObjectsFilter*)
{
    return true;
}

bool CorvaneDocumentController::doStoreObjectsToStream (ara::ARAOutputStream&, const ara::ARAStoreObjectsFilter*)
{
    return true;
}

} // namespace corvane
