#pragma once

#include "processor/VorlaProcessor.h"

// The processor's private handshake flags and snapshot, for the tests only.
struct VorlaProcessorTestAccess
{
    static vorla::ParameterSnapshot readParameters (const VorlaProcessor& processor) { return processor.readParameters(); }
    static std::atomic<bool>& inProcess (VorlaProcessor& processor) { return processor.inProcess; }
    static bool prepared (const VorlaProcessor& processor) { return processor.prepared.load(); }
};
