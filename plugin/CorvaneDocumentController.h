// The plug-in's ARA document controller: one per host document, made by the ARA factory.
#pragma once

#include "ARA.h"

namespace corvane
{

class CorvaneDocumentController : public ara::ARADocumentControllerSpecialisation
{
public:
    using ARADocumentControllerSpecialisation::ARADocumentControllerSpecialisation;

protected:
    bool doRestoreObjectsFromStream (ara::ARAInputStream& input, const ara::ARARestoreObjectsFilter* filter) override;
    bool doStoreObjectsToStream (ara::ARAOutputStream& output, const ara::ARAStoreObjectsFilter* filter) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneDocumentController)
};

} // namespace corvane
