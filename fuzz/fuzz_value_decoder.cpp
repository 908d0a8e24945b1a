// Fuzzes the wire decoder and the protocol decoders with arbitrary bytes.
//
// Whatever decodes must re-encode and decode to the same thing; nothing may crash, leak or
// allocate without bound (the decoders' limits are in force).
//
//   cmake --preset fuzz && cmake --build --preset fuzz
//   build/fuzz/fuzz/fuzz_value_decoder fuzz/corpus/value_decoder -max_total_time=180

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "net/Protocol.h"
#include "net/Wire.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);

  net::DecodeResult r = net::DecodeValue(bytes);
  Check(r.ok() == (r.error == net::WireError::None));
  if (r.ok()) {
    std::vector<uint8_t> again = net::EncodeValue(r.value);
    Check(again.size() == net::EncodedSize(r.value));
    net::DecodeResult r2 = net::DecodeValue(again);
    Check(r2.ok() && r2.value == r.value);
    (void)r.value.ToString();
  }

  net::Decoded<net::Operation> op = net::DecodeOperation(bytes);
  if (op.ok()) {
    net::Decoded<net::Operation> op2 = net::DecodeOperation(net::EncodeOperation(*op.value));
    Check(op2.ok() && *op2.value == *op.value);
  } else {
    Check(op.error.kind != net::ProtocolError::Kind::None && !op.error.message.empty());
  }

  net::Decoded<net::ServerEvent> ev = net::DecodeEvent(bytes);
  if (ev.ok()) {
    net::Decoded<net::ServerEvent> ev2 = net::DecodeEvent(net::EncodeEvent(*ev.value));
    Check(ev2.ok() && *ev2.value == *ev.value);
  } else {
    Check(ev.error.kind != net::ProtocolError::Kind::None && !ev.error.message.empty());
  }
  return 0;
}
