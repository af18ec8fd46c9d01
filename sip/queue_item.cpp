#include "sip/queue_item.h"

#include <cstring>

void sip_queue_item_copy(UaQueueItem* dst, const UaQueueItem* src) {
  if (dst == src) return;
  std::memcpy(dst, src, sizeof *dst);
  switch (dst->kind) {
    case UA_ITEM_COMMAND: {
      UaCommandItem& c = dst->u.command;
      if (c.part_count < 0) c.part_count = 0;
      if (c.part_count > UA_COMMAND_PARTS) c.part_count = UA_COMMAND_PARTS;
      sip_body_parts_rebase(c.parts, c.part_count, UA_COMMAND_PARTS, src->u.command.part_area,
                            UA_COMMAND_AREA_SIZE, c.part_area);
      break;
    }
    case UA_ITEM_MESSAGE:
      sip_parsed_rebase(&dst->u.message, &src->u.message);
      break;
    case UA_ITEM_INTERNAL:
      // The REFER that event 49 carries is a whole parsed message with its own references.
      sip_parsed_rebase(&dst->u.internal.message, &src->u.internal.message);
      break;
    default:
      break;
  }
}
