// The items of the user agent's input ring: commands from the application, received
// messages, timer expiries and events that one call raises for another. Every item is
// a fixed-size record copied by value; the references inside it that point into its
// own text areas are moved with each copy (sip_queue_item_copy).
#pragma once

#include <cstdint>

#include "sip/parsed.h"
#include "sip/records.h"

enum UaQueueKind : int32_t {
  UA_ITEM_COMMAND = 0,
  UA_ITEM_MESSAGE = 1,
  UA_ITEM_CALL_TIMER = 2,
  UA_ITEM_REG_TIMER = 3,
  UA_ITEM_INTERNAL = 4,
};

constexpr int UA_MAX_ACCOUNTS = 5;
constexpr int UA_COMMAND_PARTS = 5;
constexpr size_t UA_COMMAND_AREA_SIZE = 32768;

struct UaAccountEntry {
  char realm[64];
  char user[80];
  char password[25];
};

// Command codes of UaCommand.
enum UaCommandCode : int32_t {
  UA_CMD_END_ALL = 0,         // terminate every call
  UA_CMD_CALL = 1,            // new outgoing call to the target
  UA_CMD_ANSWER = 2,          // answer the ringing call
  UA_CMD_DTMF_INFO = 4,       // one digit by SIP INFO
  UA_CMD_SHUTDOWN = 7,        // orderly shutdown
  UA_CMD_UNREGISTER = 8,      // unregister (shutdown)
  UA_CMD_ACCOUNTS = 9,        // account list
  UA_CMD_DECLINE = 10,        // decline the ringing call
  UA_CMD_HANGUP = 11,         // hang up (becomes UA_CMD_END_ALL)
  UA_CMD_END_AFTER_CALL = 12, // terminate after an ended call (becomes UA_CMD_END_ALL)
  UA_CMD_TRANSFER = 13,       // transfer to the target
  UA_CMD_HOLD = 14,           // hold or resume
  UA_CMD_LINE = 15,           // line configuration
  UA_CMD_MESSAGE = 16,        // instant message, with its body part
  UA_CMD_TRANSFER_MODE = 17,  // 1 attended, 0 blind transfer
  UA_CMD_INFO = 18,           // INFO with one body part
  UA_CMD_PING = 19,           // keep-alive PING
};

// One numbered command of the application; the code selects which fields are used.
struct UaCommand {
  int32_t code;
  union {
    char target[260];  // 1 new call, 13 transfer
    char digit;        // 4 DTMF by INFO
    struct {
      UaAccountEntry entries[UA_MAX_ACCOUNTS];
      int32_t count;
    } accounts;        // 9 account list
    struct {
      char proxy_address[256];
      uint16_t proxy_port;
      char registrar_address[256];
      uint16_t registrar_port;
      int32_t expiry;
      char display_name[80];
      char user[80];
    } line;            // 15 line configuration
    char text[1024];   // 16 instant message: the target (empty: in the first call's dialog)
    int32_t value;     // 17 transfer mode; ending every call: the newest call it ends
                       // (by allocation number; 0: every call)
  } u;
};

// What a timer carries to its expiry (payload of kinds 2 and 3).
struct UaTimerPayload {
  int32_t kind;
  char call_id[96];
  int32_t cseq;
  int32_t method;
  char local_tag[100];
  char remote_tag[100];
  int32_t status;
};

// An event one call's handler raises for another call (kind 4).
struct UaInternalEvent {
  int32_t event;
  int32_t from_slot;
  int32_t to_slot;
  SipParsedMessage message;
  char status_line[100];
  char target[64];
  char replaces[300];
  int32_t completed;
  int32_t attended;
};

// Payload of kind 0: the command with the body parts that travel with it.
struct UaCommandItem {
  char user[20];
  int16_t count;
  UaCommand command;
  int16_t status;
  int32_t part_count;
  char part_area[UA_COMMAND_AREA_SIZE];
  SipBodyPart parts[UA_COMMAND_PARTS];
};

struct UaQueueItem {
  int32_t kind;  // UaQueueKind
  union {
    UaCommandItem command;
    SipParsedMessage message;
    UaTimerPayload timer;
    UaInternalEvent internal;
  } u;
};

static_assert(std::is_trivially_copyable_v<UaQueueItem>);

// Copies a whole item and moves the references inside the copy so that they designate
// the copy's own text areas; a null reference stays null.
void sip_queue_item_copy(UaQueueItem* dst, const UaQueueItem* src);
