// The byte script that drives a live proxy, shared by its fuzz target, the test that replays the
// corpus on every build and the program that writes the seed corpus.
//
// A script is one setup byte followed by operations. Each operation is one byte (its number,
// modulo the number of operations) and the argument bytes it reads; a script that ends early
// reads zeros. The setup byte: bit 0 switches every trace of the proxy and the module on (into a
// sink that drops them), bit 1 selects the threading model MTA instead of STA, bits 2-3 give the
// own system (1 to 4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Hmi {
namespace Fuzzing {

enum class LiveOp : std::uint8_t {
    // GetHierarchies with a new counting reply. One byte: bit 0 keeps the collections, bit 1
    // deactivates from inside the first callback, bit 2 passes no reply, bit 3 calls on the
    // second thread, bits 4-5 queue the result of the next RPC call (0, 1: none; 2: system not
    // available; 3: no interface).
    Read,
    // OnRpcCallback on an RPC thread. Bytes: target (bits 0-1: 0 a context id from the next four
    // bytes, 1 the context id after a sent one, 2-3 a sent call's context id; bits 2-7 pick the
    // sent call), shape (bits 0-2: operation type 1 to 6 or, at 0 and 7, the next byte; bit 3:
    // the reply method, else the next byte; bit 4: more follows; bit 5: another proxy id; bit 6:
    // another service id; bit 7: call-context bytes follow, length then bytes), result (index
    // into a table of codes; 255: the next four bytes), data (bits 0-1: 0 none, 1 empty, 2 a
    // collection of bits 2-4 records, 3 raw bytes of length bits 2-7 that follow), system (0:
    // the call's own, else that number).
    Answer,
    // OnRpcIndication on an RPC thread: target as for Answer, then the operation type byte (0:
    // indication) and a data byte as for Answer.
    Indication,
    // A runtime event on an RPC thread. Bytes: event number (modulo 10), system (0: the own
    // system, 1: none, else that number), data (0: none, 1: the proxy's service id, 2: another
    // id).
    Event,
    // IHmiRequest::Abort (and IsPending) of a registered request, reached as the host does:
    // through the registry's snapshot. One byte: bits 0-6 pick the request, bit 7 on the second
    // thread.
    Abort,
    // IHmiComponent::Deactivate on a thread that delivers no callbacks. One byte: bit 0 on the
    // second thread.
    Deactivate,
    // IHmiComponent::Deactivate on an RPC thread, which hands it to the deactivation worker.
    DeactivateOnRpcThread,
    // IHmiComponent::Activate on the main thread.
    Activate,
    // Waits until the RPC threads and the second thread are idle; with bit 0 of its byte also
    // until the deactivation worker has performed everything queued.
    Settle,
    // The runtime. One byte (modulo 6): 0 running, 1 not running, 2 the next registrations
    // fail, 3 registrations succeed again, 4 the next attachment of events is refused, 5 the
    // own system changes to the next byte.
    Runtime,
    Count
};

// Runs the script on a proxy created through Create and activated through IHmiComponent, ends
// with a deactivation and checks what must hold after any script: at most one final callback per
// client and nothing after it, a final callback for every read that was accepted, no request
// left registered, no reference kept on a client, the proxy, a test double or an event
// attachment. Empty when all of that holds, else what broke.
std::string RunLiveProxyScript(const std::uint8_t* data, std::size_t size);

}  // namespace Fuzzing
}  // namespace Hmi
