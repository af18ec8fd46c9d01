// Copy support of the parsed-message record.
#include "sip/parsed.h"

#include <cstdint>

namespace {

template <typename T>
T* moved_into(T* ptr, const T* old_target, T* new_target) {
  return ptr == old_target ? new_target : ptr;
}

}  // namespace

void sip_parsed_rebase(SipParsedMessage* dst, const SipParsedMessage* src) {
  if (dst == nullptr || src == nullptr) return;
  SipSdp** sdp = nullptr;
  char** body_text = nullptr;
  SipBodyPart** parts = nullptr;
  if (dst->kind == SIP_PARSED_RESPONSE) {
    sdp = &dst->msg.response.sdp;
    body_text = &dst->msg.response.body_text;
    parts = &dst->msg.response.parts;
  } else if (dst->kind == SIP_PARSED_REQUEST) {
    sdp = &dst->msg.request.sdp;
    body_text = &dst->msg.request.body_text;
    parts = &dst->msg.request.parts;
  }
  if (sdp != nullptr) {
    *sdp = moved_into(*sdp, const_cast<SipSdp*>(&src->sdp), &dst->sdp);
    *body_text = moved_into(*body_text, const_cast<char*>(src->body_text), dst->body_text);
    *parts = moved_into(*parts, const_cast<SipBodyPart*>(src->parts), dst->parts);
  }
  if (dst->part_count < 0) dst->part_count = 0;
  if (dst->part_count > SIP_MAX_BODY_PARTS) dst->part_count = SIP_MAX_BODY_PARTS;
  sip_body_parts_rebase(dst->parts, dst->part_count, SIP_MAX_BODY_PARTS, src->part_area,
                        SIP_PART_AREA_SIZE, dst->part_area);
}
