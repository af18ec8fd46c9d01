// SIP parser: the header readers, which take each header's value token by token into the
// records of one SipParsedMessage, and the choice of reader for a header line.
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sip/parser.h"
#include "sip/parser_internal.h"

namespace sip_parse {

// ---------------------------------------------------------------------------------------------
// Headers

namespace {

// A request's Via value behind the list, [start, end) of the text with blanks at its end
// left out, kept as received for the responses to copy. One that does not fit the record's
// bounds marks the request: no response could carry every Via.
void keep_via_text(Context* c, const char* start, const char* end) {
  // Responses leave here untouched, so the defect mark below can come from a request alone.
  if (c->request == nullptr) return;
  while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
  // An empty span counts as a failure just like one the record refuses. The parse itself goes on:
  // h_via gets no error back, and the mark in defects is the only sign it leaves.
  if (end <= start || !sip_via_more_add(&c->request->via_more, start, static_cast<size_t>(end - start)))
    c->out->defects |= SIP_DEFECT_VIAS;
}

// via_count lives in the Context, so a second Via line goes on where the first one stopped. One
// turn of the loop reads one value: protocol, version, transport, host, optional port, then
// parameters; a comma starts the next turn. Values beyond SIP_MAX_VIA are held to the same
// grammar, so a malformed one still fails the header.
int h_via(Context* c) {
  for (;;) {
    skip_lws(c);
    // Taken after the blanks and before the first token is passed, because keep_via_text needs the
    // place where this value begins once the whole of it has been read.
    const char* value_start = c->scan.token_text;
    SipVia scratch;  // a Via beyond the list is parsed into it; a request keeps its text
    SipVia* v = &scratch;
    if (c->via_count < SIP_MAX_VIA) v = begin_entry(c->general->via, c->via_count, &c->via_begun);
    else scratch = SipVia{};
    if (tok(c) != SIP_TOK_KW_SIP) return fail(c, "Via: SIP expected");
    adv(c);
    skip_lws(c);
    if (tok(c) != '/') return fail(c, "Via: '/' expected");
    adv(c);
    skip_lws(c);
    Buf version;
    if (!joined(c, &version)) return fail(c, "Via: version expected");
    if (!store(c, v->version, version.view())) return 0;
    skip_lws(c);
    if (tok(c) != '/') return fail(c, "Via: '/' expected");
    adv(c);
    skip_lws(c);
    int t = tok(c);
    if (t != SIP_TOK_KW_UDP && t != SIP_TOK_KW_TCP && t != SIP_TOK_KW_TLS && t != SIP_TOK_KW_STCP &&
        !is_word(t))
      return fail(c, "Via: transport expected");
    // The code is chosen by the token's text, not its token kind, so a transport that arrives as a
    // keyword and one that arrives as a plain word are treated alike. A word that matches none of
    // the four is accepted and leaves the field as the fresh record has it.
    if (eq_nocase(tv(c), "UDP")) v->transport = 1;
    else if (eq_nocase(tv(c), "TCP")) v->transport = 2;
    else if (eq_nocase(tv(c), "TLS")) v->transport = 3;
    else if (eq_nocase(tv(c), "SCTP")) v->transport = 4;
    adv(c);
    // The blank between transport and host is required, so it is tested before skip_lws, which
    // would hide whether one was there.
    if (tok(c) != SIP_TOK_LWS) return fail(c, "Via: blank expected");
    skip_lws(c);
    Buf host;
    if (!joined(c, &host)) return fail(c, "Via: host expected");
    if (!store(c, v->host, host.view())) return 0;
    if (tok(c) == ':') {
      adv(c);
      int32_t port = 0;
      if (!read_number(c, &port)) return 0;
      // 65535 passes and 65536 fails the header. Without a ":" the field keeps the value of the
      // fresh record.
      if (port > 65535) return fail(c, "Via: port out of range");
      v->port = port;
    }
    // One turn takes one parameter or one run of blanks. The loop ends at the first token that is
    // no parameter; whether that token may stand there is decided after the loop, by the comma
    // test and end_header.
    for (;;) {
      int code = tok(c);
      if (code == SIP_TOK_LWS) {
        adv(c);
        continue;
      }
      if (code != SIP_TOK_PARAM_BRANCH && code != SIP_TOK_PARAM_RECEIVED && code != SIP_TOK_PARAM_MADDR &&
          code != SIP_TOK_PARAM_TTL && code != SIP_TOK_PARAM_HIDDEN && code != SIP_TOK_PARAM_RPORT &&
          code != SIP_TOK_PARAM_NT_INFO && code != SIP_TOK_PARAM_GENERIC && code != SIP_TOK_SEMI) {
        Target dummy;
        // Known parameters that are not Via's own are parsed into dummy and dropped, so they do
        // not fail the header. The codes listed in the test above cannot get here, although some
        // lie inside this range: SIP_TOK_PARAM_RPORT is its upper bound and is handled further
        // down.
        if (code >= SIP_TOK_PARAM_TRANSPORT && code <= SIP_TOK_PARAM_RPORT) {
          if (!param(c, &dummy, 0)) return 0;
          continue;
        }
        if (code == SIP_TOK_PARAM_USER || code == SIP_TOK_PARAM_Q || code == SIP_TOK_PARAM_ID ||
            (code >= SIP_TOK_PARAM_LEVEL && code <= SIP_TOK_PARAM_PRIVACY) ||
            (code >= SIP_TOK_PARAM_ACTION && code <= SIP_TOK_PARAM_REFRESHER)) {
          if (!param(c, &dummy, 0)) return 0;
          continue;
        }
        break;
      }
      if (code == SIP_TOK_SEMI) return fail(c, "Via: parameter expected");
      // From here the current token is what follows the parameter's name, while `code` still says
      // which parameter it was.
      adv(c);
      if (code == SIP_TOK_PARAM_HIDDEN) {
        v->hidden = 1;
        continue;
      }
      if (code == SIP_TOK_PARAM_GENERIC) {
        // An unknown parameter may stand without a value. With one, the value is read for its form
        // and dropped.
        if (tok(c) == '=') {
          adv(c);
          View value;
          if (!param_value(c, &value)) return 0;
        }
        continue;
      }
      View value;
      // The named parameters go straight to param_value; the generic form above is the one with a
      // separate "=" token to step over.
      if (!param_value(c, &value)) return 0;
      // At most one of these tests matches, as `code` does not change. A failing store or to_int
      // ends the header at once.
      if (code == SIP_TOK_PARAM_BRANCH && !store(c, v->branch, value)) return 0;
      if (code == SIP_TOK_PARAM_RECEIVED && !store(c, v->received, value)) return 0;
      if (code == SIP_TOK_PARAM_MADDR && !store(c, v->maddr, value)) return 0;
      if (code == SIP_TOK_PARAM_TTL && !to_int(c, value.p, value.n, &v->num_param)) return 0;
      if (code == SIP_TOK_PARAM_RPORT) {
        int32_t port = 0;
        if (!to_int(c, value.p, value.n, &port)) return 0;
      }
    }
    // The count moves only now, with the parameters read, so an entry that failed half way is not
    // counted. For a value beyond the list, the text from its first token to the end of its last
    // one goes to the request instead.
    if (c->via_count < SIP_MAX_VIA) ++c->via_count;
    else keep_via_text(c, value_start, c->prev_end);
    // A comma can arrive under either of two token codes, so both are tested here and in the other
    // list readers. Testing one alone would end some lists early.
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  return end_header(c);
}

// The shared reader of From and To. The caller passes the party's record and its own `seen` flag,
// so that a From does not count as a repeat of a To.
int h_from_to(Context* c, SipNameAddr* na, int* seen) {
  skip_lws(c);
  // A repeated header replaces the earlier one; the first finds the record cleared. The
  // message then names two parties, which is noted.
  if (*seen) {
    clear_bytes(na, sizeof *na);
    c->out->defects |= SIP_DEFECT_REPEATED;
  }
  *seen = 1;
  // parse_name_addr fills the URI through the Target and the display name through its own
  // arguments.
  Target t;
  t.uri = &na->uri;
  if (!parse_name_addr(c, &t, na->display_name, sizeof na->display_name)) return 0;
  // The tag arrives by way of the Context, not the Target, and has to be copied into this party's
  // record before another name-address is parsed. Without a tag the record's field stays as it was
  // cleared.
  if (c->tag_set && !store(c, na->tag, c->tag, std::strlen(c->tag))) return 0;
  return end_header(c);
}

int h_from(Context* c) { return h_from_to(c, &c->general->from, &c->from_seen); }
int h_to(Context* c) { return h_from_to(c, &c->general->to, &c->to_seen); }

// Phrase, or phrase "@" phrase (Call-ID, In-Reply-To item).
int call_id_value(Context* c, View* out) {
  // The result is a span of the message text, not a copy. `end` moves with words and the "@" but
  // not with blanks, so "ab@cd ;" gives the five bytes "ab@cd". The token after the value is left
  // current for the caller.
  skip_lws(c);
  const char* start = c->scan.token_text;
  const char* end = start;
  int ats = 0;
  for (;;) {
    int t = tok(c);
    // A quote would pass is_piece, so it is excluded by name; it ends the value.
    if (is_piece(t) && t != '"') {
      end = tok_end(c);
    } else if (t == '@' && ats == 0) {
      // One "@" is allowed. A second one ends the value and is left for the caller, whose next
      // check then meets it.
      ++ats;
      end = tok_end(c);
    } else if (t == SIP_TOK_LWS) {
    } else {
      break;
    }
    adv(c);
  }
  // `end` has not moved when the value held nothing but blanks, or began with a token that cannot
  // stand in it.
  if (end == start) return fail(c, "Call-ID expected");
  *out = {start, static_cast<size_t>(end - start)};
  return 1;
}

// The Call-ID is read as written to the line end: its words may hold nearly any mark
// ("a.b%ZK-!*_+'@w`~)(><:\/"][?}{") and any word the scanner knows ("in@host"). The direct
// reader (`direct`) sets the line end token itself when the value ends right at the line end.
int call_id_from(Context* c, const char* start, bool direct) {
  // A repeat is noted and then read like the first, so the later value is the one stored last.
  if (c->call_id_seen++) c->out->defects |= SIP_DEFECT_REPEATED;
  const char* limit = c->scan.text + c->scan.length;
  const char* q = start;
#if defined(__SSE2__)
  // Sixteen bytes at a time to the first control character (the line end among them).
  const __m128i low = _mm_set1_epi8(0x1f), del = _mm_set1_epi8(0x7f);
  // The loop runs only while a full 16 bytes remain, so the unaligned load cannot read past the
  // text. The shorter rest is left to the byte loop below.
  while (limit - q >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // max(x, 0x1f) equals 0x1f exactly for bytes from 0 to 0x1f. The maximum is an unsigned one,
    // so bytes from 0x80 up do not count as control characters. 0x7f needs its own comparison
    // because it lies above the range.
    __m128i ctl = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(x, low), low), _mm_cmpeq_epi8(x, del));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ctl));
    if (mask != 0) {
      // Bit i of the mask stands for byte i, so the lowest set bit is the first control character:
      // a mask of 0x0120 has bits 5 and 8 set and moves q on by 5.
      q += __builtin_ctz(mask);
      break;
    }
    q += 16;
  }
#endif
  // After a hit in the block scan this loop starts on the control character itself and decides
  // what it is: CR or LF ends the value, another one, a tab included, fails the header.
  while (q < limit && *q != '\r' && *q != '\n') {
    if (static_cast<unsigned char>(*q) < 0x20 || *q == 0x7f) return fail(c, "Call-ID: control character");
    ++q;
  }
  const char* end = q;
  while (end > start && end[-1] == ' ') --end;
  // Spaces at the end were cut off just above, so a space found here lies inside the value. It
  // fails with the same message as an empty one.
  if (end == start || std::memchr(start, ' ', static_cast<size_t>(end - start)) != nullptr)
    return fail(c, "Call-ID expected");
  if (!store(c, c->general->call_id, start, static_cast<size_t>(end - start))) return 0;
  // The short way needs the value to reach right up to the line end. If spaces were cut off, end
  // and q differ, and the scanner has to be set back to `end` so that end_header can pass over
  // them.
  if (direct && end == q) return direct_line_done(c, static_cast<size_t>(end - c->scan.text));
  resume_at(c, end);
  return end_header(c);
}

// The token reader only finds the first byte of the value; from there it shares call_id_from with
// the direct reader, so both accept the same Call-IDs.
int h_call_id(Context* c) {
  skip_lws(c);
  return call_id_from(c, c->scan.token_text, false);
}

// The value's first token begins at its first byte unless that byte is a blank, a line end or
// a ";" (whose parameter tokens show their text after it): from there both read the same.
int direct_call_id(Context* c, size_t p) {
  // A value that would start beyond the text is treated as a line end, so it is declined below
  // without a read past the end.
  char first = p < c->scan.length ? c->scan.text[p] : '\r';
  // -1 declines the header. Nothing in the Context has been changed yet, in particular not
  // call_id_seen, so the token reader that follows does not take the header for a repeat.
  if (first == ' ' || first == '\t' || first == ';' || first == '\r' || first == '\n') return -1;
  return call_id_from(c, c->scan.text + p, true);
}

// Number and method are both read before either is stored, so a CSeq with a bad method leaves the
// earlier pair whole.
int h_cseq(Context* c) {
  if (c->cseq_seen++) c->out->defects |= SIP_DEFECT_REPEATED;
  skip_lws(c);
  int32_t n = 0;
  if (!read_number(c, &n)) return 0;
  if (tok(c) != SIP_TOK_LWS) return fail(c, "CSeq: blank expected");
  skip_lws(c);
  // A negative result means no method was found; it must not reach the record as a method code.
  int m = read_method(c);
  if (m < 0) return fail(c, "CSeq: method expected");
  c->general->cseq.number = n;
  c->general->cseq.method = m;
  return end_header(c);
}

// The list goes on across several Contact lines through contact_count. A contact beyond the list
// is parsed into a scratch record, so its form is still checked.
int h_contact(Context* c) {
  skip_lws(c);
  if (is_line_end(tok(c))) return 1;  // an empty Contact stores nothing
  for (;;) {
    skip_lws(c);
    if (tok(c) == '*') return fail(c, "Contact: '*' not accepted");
    SipContact scratch;
    // `room` says whether ct is a real list entry that is to be counted at the end of the turn.
    // The vendor form below takes it back when the entry moves to the front.
    bool room = c->contact_count < SIP_MAX_CONTACT;
    SipContact* ct = &scratch;
    if (room) ct = begin_entry(c->general->contact, c->contact_count, &c->contact_begun);
    else scratch = SipContact{};
    Target t;
    t.uri = &ct->uri;
    t.contact = ct;
    if (!parse_name_addr(c, &t, ct->display_name, sizeof ct->display_name)) return 0;
    // Vendor form: user@host:port with exactly two name=value parameters inside the brackets.
    if (t.generic_pairs == 2 && t.other_params == 0 && ct->uri.user[0] != '\0' && ct->uri.port > 0 &&
        ct->display_name[0] == '\0') {
      // The two pairs are stored as the URI's parameters, in place of what the ordinary branch
      // below would store.
      if (!store(c, ct->uri.params, t.generic_text, t.generic_length)) return 0;
      // A vendor contact that is not the first takes over entry 0, and the slot it was parsed into
      // is cleared and not counted. With two contacts stored, a third of this form overwrites
      // contact[0], empties contact[2] and leaves the count at 2. This happens with a full list
      // too, where ct is the scratch record.
      if (c->contact_count > 0) {
        SipContact copy = *ct;
        c->general->contact[0] = copy;
        if (room) std::memset(ct, 0, sizeof *ct);
        room = false;
      }
    } else if (t.uri_params_length > 0) {
      // The URI's own parameters stay with it: requests in the dialog go to exactly this URI.
      if (t.uri_params_cut) return fail(c, "Contact: URI parameters too long");
      if (!store(c, ct->uri.params, t.uri_params, t.uri_params_length)) return 0;
    }
    if (room) ++c->contact_count;
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  return end_header(c);
}

// Route and Record-Route share this reader. The caller supplies list, count and begin mark, and
// the count outlives the call, so entries from further lines are added behind the earlier ones.
// Entries beyond SIP_MAX_ROUTE are parsed and dropped.
int h_route(Context* c, SipRoute* list, int* count, int* begun) {
  skip_lws(c);
  for (;;) {
    skip_lws(c);
    SipRoute scratch;
    SipRoute* r = &scratch;
    if (*count < SIP_MAX_ROUTE) r = begin_entry(list, *count, begun);
    else scratch = SipRoute{};
    Target t;
    t.uri = &r->uri;
    t.route = r;
    if (!parse_name_addr(c, &t, r->display_name, sizeof r->display_name)) return 0;
    if (*count < SIP_MAX_ROUTE) ++*count;
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  return end_header(c);
}

int h_record_route(Context* c) {
  return h_route(c, c->general->record_route, &c->record_route_count, &c->record_route_begun);
}

// Text headers stored as written, after checking that the value holds only allowed tokens.
int h_text(Context* c, char* dst, size_t size) {
  skip_lws(c);
  View v = rest_of_line(c);
  // A null dst means there is no record to take the text: the value is still read to its end, then
  // dropped.
  if (dst != nullptr && !store(c, dst, size, v.p, v.n)) return 0;
  return 1;
}

int h_user_agent(Context* c) { return h_text(c, c->general->user_agent, sizeof c->general->user_agent); }
int h_server(Context* c) {
  // Server belongs to responses, so in a request the target is null and the text is dropped. The
  // sizeof is harmless with a null response because its operand is not evaluated.
  return h_text(c, c->response != nullptr ? c->response->server : nullptr, sizeof c->response->server);
}

// Require, Proxy-Require: word, then groups of a separator, a blank and a word; no commas.
int h_require(Context* c, char* dst, size_t size) {
  skip_lws(c);
  // The value is stored as one span from the first tag to the end of the last one, with the
  // separators and blanks between them as received. Blanks after the last tag stay out, as `end`
  // moves only after a joined word.
  const char* start = c->scan.token_text;
  Buf w;
  if (!joined(c, &w)) return fail(c, "option tag expected");
  const char* end = c->prev_end;
  for (;;) {
    int t = tok(c);
    if (t == SIP_TOK_LWS) {
      adv(c);
      continue;
    }
    // "=", braces, brackets and "/" join parts of one tag; "," starts the next tag.
    if (t == '=' || t == '{' || t == '}' || t == '(' || t == ')' || t == '/' || t == ',' || t == SIP_TOK_COMMA) {
      adv(c);
      skip_lws(c);
      Buf w2;
      if (!joined(c, &w2)) return fail(c, "option tag expected");
      end = c->prev_end;
      continue;
    }
    break;
  }
  // The line has to end properly before anything is stored, so a malformed value does not replace
  // what dst holds.
  if (!end_header(c)) return 0;
  return store(c, dst, size, start, static_cast<size_t>(end - start));
}

// Comma list of joined words, or nothing; stored as written.
int h_supported(Context* c) {
  skip_lws(c);
  const char* start = c->scan.token_text;
  const char* end = start;
  // An empty value skips the loop and stores an empty text. A comma at the very end is tolerated:
  // "a, b," leaves the loop at the line end with `end` still behind "b", so "a, b" is stored.
  while (!is_line_end(tok(c))) {
    Buf w;
    if (!joined(c, &w)) return fail(c, "Supported: option tag expected");
    end = c->prev_end;
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
    skip_lws(c);
  }
  if (!end_header(c)) return 0;
  return store(c, c->general->supported, start, static_cast<size_t>(end - start));
}

// Takes a single word; more text behind it is left to end_header to judge. The store comes last,
// once the line has proved well formed.
int h_organization(Context* c) {
  skip_lws(c);
  if (!is_word(tok(c))) return fail(c, "Organization: word expected");
  View v = tv(c);
  adv(c);
  if (!end_header(c)) return 0;
  return store(c, c->general->organization, v);
}

int h_timestamp(Context* c) {
  skip_lws(c);
  const char* start = c->scan.token_text;
  if (!is_word(tok(c)) && tok(c) != SIP_TOK_NUMBER) return fail(c, "Timestamp expected");
  adv(c);
  // prev_end is the end of the token just passed, so the span takes in the first value alone until
  // a second one is found. For "54 3" it grows to all four bytes; for "54 " it stays at two.
  const char* end = c->prev_end;
  if (tok(c) == SIP_TOK_LWS) {
    adv(c);
    if (is_word(tok(c)) || tok(c) == SIP_TOK_NUMBER) {
      adv(c);
      end = c->prev_end;
    }
  }
  if (!end_header(c)) return 0;
  return store(c, c->general->timestamp, start, static_cast<size_t>(end - start));
}

int h_content_length(Context* c) {
  // Two lengths leave the body's end unknown.
  if (c->content_length_seen++) c->out->defects |= SIP_DEFECT_REPEATED;
  skip_lws(c);
  int32_t n = 0;
  if (!read_number(c, &n)) return 0;
  if (!end_header(c)) return 0;
  // The length goes both to the content record and to the Context, after the line end has been
  // checked, so a bad line changes neither.
  c->content->body_length = n;
  c->content_length = n;
  if (c->method_message) c->message_armed = 1;
  return 1;
}

}  // namespace

// The Content-Type's value [start, end) is read: the media type as written, and the kind of
// body it announces.
void content_type_read(Context* c, const char* start, const char* end, View type, View sub, bool params) {
  while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
  c->mime_type = {start, static_cast<size_t>(end - start)};
  // Cleared first and set again in the last branch alone, so the flag of an earlier Content-Type
  // does not outlast a later one of a known kind.
  c->kind_armed = 0;
  if (eq_nocase(type, "application") && eq_nocase(sub, "sdp")) {
    c->content->kind = SIP_CONTENT_SDP;
  } else if (eq_nocase(type, "message") && eq_nocase(sub, "sipfrag")) {
    c->content->kind = SIP_CONTENT_SIPFRAG;
  } else if (eq_nocase(type, "multipart") && eq_nocase(sub, "mixed") && params) {
    c->content->kind = SIP_CONTENT_MULTIPART;
  } else {
    // Types not listed end up here, and so does multipart/mixed without parameters.
    c->content->kind = SIP_CONTENT_PART;
    c->kind_armed = 1;
  }
}

namespace {

// Type and subtype are joined from their tokens for the comparison, while the span from start to
// end keeps the whole value with its parameters as written. content_type_read gets both.
int h_content_type(Context* c) {
  skip_lws(c);
  const char* start = c->scan.token_text;
  Buf type, sub;
  if (!joined(c, &type)) return fail(c, "Content-Type: type expected");
  if (tok(c) != '/') return fail(c, "Content-Type: '/' expected");
  adv(c);
  if (!joined(c, &sub)) return fail(c, "Content-Type: subtype expected");
  bool params = false;
  for (;;) {
    skip_lws(c);
    if (tok(c) != SIP_TOK_PARAM_GENERIC) break;
    View name = tv(c);
    adv(c);
    if (tok(c) != '=') return fail(c, "Content-Type: parameter value expected");
    adv(c);
    View value;
    if (!param_value(c, &value)) return 0;
    params = true;
    if (eq_nocase(name, "boundary")) {
      // The quotes are taken off before the length checks: a value of five bytes with its quotes
      // becomes three. The test for two bytes keeps n - 2 from wrapping below zero.
      if (value.n >= 2 && value.p[0] == '"') value = {value.p + 1, value.n - 2};
      // An empty boundary is refused, and so is one that would leave fewer than seven bytes of the
      // Context's buffer free. The copy and its terminating zero below rely on this check.
      if (value.n == 0 || value.n >= sizeof c->boundary - 6) return fail(c, "bad boundary");
      std::memcpy(c->boundary, value.p, value.n);
      c->boundary[value.n] = '\0';
      c->boundary_length = value.n;
      // The content record takes the boundary only if it fits with its terminating zero. A longer
      // one is kept in the Context alone and does not fail the header.
      if (value.n < sizeof c->content->boundary) {
        std::memcpy(c->content->boundary, value.p, value.n);
        c->content->boundary[value.n] = '\0';
      }
    }
  }
  const char* end = c->prev_end;
  if (!end_header(c)) return 0;
  content_type_read(c, start, end, type.view(), sub.view(), params);
  return 1;
}

// The comparison is shared by Content-Encoding and Accept-Encoding. SIP_ENCODING_OTHER is no
// failure: the callers keep the coding's text for it.
int encoding_code(View v) {
  if (eq_exact(v, "identity") || eq_exact(v, "*")) return SIP_ENCODING_IDENTITY;
  if (eq_exact(v, "gzip")) return SIP_ENCODING_GZIP;
  if (eq_exact(v, "compress")) return SIP_ENCODING_COMPRESS;
  return SIP_ENCODING_OTHER;
}

int h_content_encoding(Context* c) {
  skip_lws(c);
  if (!is_word(tok(c)) && tok(c) != '*') return fail(c, "Content-Encoding: coding expected");
  View v = tv(c);
  adv(c);
  if (!end_header(c)) return 0;
  int code = encoding_code(v);
  // A coding without a code of its own leaves the record's field as it was; mime_encoding still
  // carries the word as received.
  if (code != SIP_ENCODING_OTHER) c->content->encoding = code;
  c->mime_encoding = v;
  return 1;
}

int h_content_language(Context* c) {
  skip_lws(c);
  // The joined text starts afresh with this header, while the list in the content record goes on
  // from its count. A repeated header therefore adds to the list but replaces the text.
  c->mime_language[0] = '\0';
  for (;;) {
    skip_lws(c);
    if (!is_word(tok(c))) return fail(c, "Content-Language: language expected");
    View v = tv(c);
    adv(c);
    if (c->content_language_count < SIP_MAX_CONTENT_LANGUAGE) {
      if (!store(c, c->content->content_language[c->content_language_count].language, v)) return 0;
      ++c->content_language_count;
    }
    // Languages beyond the list still join the text, so it can name more of them than the list
    // does. "en, fr" is joined as "en,fr", without the blank.
    if (!append_joined(c, c->mime_language, sizeof c->mime_language, ",", v)) return 0;
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  return end_header(c);
}

int h_content_disposition(Context* c) {
  skip_lws(c);
  const char* start = c->scan.token_text;
  if (!is_word(tok(c))) return fail(c, "Content-Disposition: type expected");
  View type = tv(c);
  adv(c);
  int code = 0;
  if (eq_exact(type, "session")) code = 1;
  else if (eq_exact(type, "render") || eq_exact(type, "icon")) code = 2;
  else if (eq_exact(type, "alert")) code = 4;
  // An unknown type is entered as 0 rather than skipped, so the entries keep the order of the
  // headers. When the list is full the type is dropped without an error.
  if (c->disposition_count < SIP_MAX_DISPOSITION) c->content->disposition[c->disposition_count++] = code;
  for (;;) {
    skip_lws(c);
    int t = tok(c);
    if (t == SIP_TOK_PARAM_HANDLING) {
      adv(c);
      if (tok(c) != '=') return fail(c, "handling value expected");
      adv(c);
      if (!is_word(tok(c))) return fail(c, "handling value expected");
      View h = tv(c);
      adv(c);
      // An unknown word after handling= is recorded as SIP_HANDLING_OTHER and does not fail the
      // header.
      c->content->handling = eq_exact(h, "optional") ? SIP_HANDLING_OPTIONAL
                             : eq_exact(h, "required") ? SIP_HANDLING_REQUIRED
                                                       : SIP_HANDLING_OTHER;
      continue;
    }
    if (t == SIP_TOK_PARAM_GENERIC) {
      Target dummy;
      if (!param(c, &dummy, 0)) return 0;
      continue;
    }
    break;
  }
  const char* end = c->prev_end;
  if (!end_header(c)) return 0;
  while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
  c->mime_disposition = {start, static_cast<size_t>(end - start)};
  return 1;
}

int h_mime_version(Context* c) {
  skip_lws(c);
  Buf w;
  const char* start = c->scan.token_text;
  if (!joined(c, &w)) return fail(c, "MIME-Version expected");
  // Two forms are kept: the span as written goes to the Context, and the text joined from the
  // tokens goes to the general headers. Both wait for end_header.
  View v{start, span_from(c, start)};
  if (!end_header(c)) return 0;
  c->mime_version = v;
  return store(c, c->general->mime_version, w.view());
}

int h_allow(Context* c) {
  skip_lws(c);
  if (is_line_end(tok(c))) return fail(c, "Allow: empty");
  // The methods an Allow lists are not the message's: the INVITE and MESSAGE flags, which
  // decide how a multipart body is taken, stay as the CSeq set them.
  const int method_invite = c->method_invite, method_message = c->method_message;
  // The destructor puts the flags back on whichever return is taken, the failing ones included, so
  // a new early return needs no code of its own. It runs after the return value has been worked
  // out, so end_header still sees the flags as read_method left them.
  struct Restore {
    Context* c;
    int invite, message;
    ~Restore() {
      c->method_invite = invite;
      c->method_message = message;
    }
  } restore{c, method_invite, method_message};
  for (;;) {
    skip_lws(c);
    int m = read_method(c);
    if (m < 0) return fail(c, "Allow: method expected");
    // Methods beyond the list are still read and must be valid, but are not kept. allow_count
    // lasts beyond this header, so a further Allow line adds to the same list.
    if (c->allow_count < SIP_MAX_ALLOW) c->content->allow[c->allow_count++] = m;
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  return end_header(c);
}

// Optional ";q=" value of a list item.
int q_param(Context* c, char* q, size_t qsize) {
  // Reads parameters until a token of another kind turns up, which is success and not an error, so
  // an item without parameters returns 1 at once. Of several q values the last one is stored last;
  // other parameters are read and dropped.
  for (;;) {
    skip_lws(c);
    int t = tok(c);
    if (t != SIP_TOK_PARAM_Q && t != SIP_TOK_PARAM_LEVEL && t != SIP_TOK_PARAM_GENERIC) return 1;
    adv(c);
    View value{nullptr, 0};
    if (t == SIP_TOK_PARAM_GENERIC) {
      // A generic parameter without "=" has no value to read, so the loop goes on to the next one.
      if (tok(c) != '=') continue;
      adv(c);
    }
    if (!param_value(c, &value)) return 0;
    if (t == SIP_TOK_PARAM_Q && q != nullptr && !store(c, q, qsize, value.p, value.n)) return 0;
  }
}

int h_accept(Context* c) {
  skip_lws(c);
  if (is_line_end(tok(c))) return 1;
  for (;;) {
    skip_lws(c);
    Buf type, sub;
    // "*" is not taken by joined, so its refusal counts as an error only if the current token is
    // not the star. The star is then added to the text by hand.
    if (!joined(c, &type) && tok(c) != '*') return fail(c, "Accept: type expected");
    if (tok(c) == '*') {
      type.add(c, "*", 1);
      adv(c);
    }
    if (tok(c) != '/') return fail(c, "Accept: '/' expected");
    adv(c);
    if (tok(c) == '*') {
      sub.add(c, "*", 1);
      adv(c);
    } else if (!joined(c, &sub)) {
      return fail(c, "Accept: subtype expected");
    }
    // Null q: a q value is checked for its form, but Accept keeps none.
    if (!q_param(c, nullptr, 0)) return 0;
    if (c->accept_count < SIP_MAX_ACCEPT) {
      SipAcceptKind* a = &c->general->accept[c->accept_count++];
      View t = type.view(), s = sub.view();
      if (eq_exact(t, "application") && eq_exact(s, "sdp")) a->kind = SIP_CONTENT_SDP;
      else if (eq_exact(t, "text") && eq_exact(s, "plain")) a->kind = SIP_CONTENT_TEXT;
      else if (eq_exact(t, "nt-im-1.0")) a->kind = SIP_CONTENT_VENDOR_IM;
      else if (eq_exact(t, "message") && eq_exact(s, "sipfrag")) a->kind = SIP_CONTENT_SIPFRAG;
      else {
        a->kind = SIP_CONTENT_PART;
        // An unlisted kind is stored as text put together again from its two halves, so
        // "image/png" comes out as those nine characters without its parameters.
        Buf text;
        if (!text.add(c, t.p, t.n) || !text.add(c, "/", 1) || !text.add(c, s.p, s.n)) return 0;
        if (!store(c, a->text, text.view())) return 0;
      }
    }
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  return end_header(c);
}

int h_accept_encoding(Context* c) {
  skip_lws(c);
  if (is_line_end(tok(c))) {
    // An empty value is entered as one identity entry, unlike the empty Accept and
    // Accept-Language, which store nothing.
    if (c->accept_encoding_count < SIP_MAX_ACCEPT_ENCODING)
      c->general->accept_encoding[c->accept_encoding_count++].code = SIP_ENCODING_IDENTITY;
    return 1;
  }
  for (;;) {
    skip_lws(c);
    View v;
    if (tok(c) == '*' || is_word(tok(c))) {
      v = tv(c);
      adv(c);
    } else {
      return fail(c, "Accept-Encoding: coding expected");
    }
    SipAcceptEncoding scratch{};
    // The slot is counted when it is taken, not when the item is complete. Items beyond the list
    // go to the scratch record, so that their q values are still checked.
    SipAcceptEncoding* e = c->accept_encoding_count < SIP_MAX_ACCEPT_ENCODING
                               ? &c->general->accept_encoding[c->accept_encoding_count++]
                               : &scratch;
    e->code = encoding_code(v);
    if (e->code == SIP_ENCODING_OTHER && !store(c, e->text, v)) return 0;
    if (!q_param(c, e->q, sizeof e->q)) return 0;
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  return end_header(c);
}

int h_accept_language(Context* c) {
  skip_lws(c);
  if (is_line_end(tok(c))) return 1;
  for (;;) {
    skip_lws(c);
    if (!is_word(tok(c)) && tok(c) != '*') return fail(c, "Accept-Language: language expected");
    View v = tv(c);
    adv(c);
    SipAcceptLanguage scratch{};
    SipAcceptLanguage* l = c->accept_language_count < SIP_MAX_ACCEPT_LANGUAGE
                               ? &c->general->accept_language[c->accept_language_count++]
                               : &scratch;
    if (!store(c, l->language, v)) return 0;
    if (!q_param(c, l->q, sizeof l->q)) return 0;
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  return end_header(c);
}

// Whether a view is all decimal digits.
bool all_digits(View v) {
  // An empty view is no number. h_info_list relies on this, since its answer_after is empty when
  // the parameter is missing.
  if (v.n == 0) return false;
  for (size_t i = 0; i < v.n; ++i)
    if (v.p[i] < '0' || v.p[i] > '9') return false;
  return true;
}

// "<" http://, ftp:// or file:// URI ">" with parameters; Call-Info entries or a text.
// Call-Info also takes "<sip:" and "<sips:" URIs, the form paging servers name themselves in
// with ";answer-after=".
int h_info_list(Context* c, char* text, size_t text_size, bool call_info) {
  skip_lws(c);
  const char* start = c->scan.token_text;
  for (;;) {
    skip_lws(c);
    if (tok(c) == '<') {
      adv(c);
      int scheme = tok(c);
      // Points at the scheme for now. For the http, ftp and file forms it is moved behind the
      // scheme token below, because the entry keeps that scheme as a code of its own.
      const char* ustart = c->scan.token_text;
      const bool sip_uri = call_info && (scheme == SIP_TOK_KW_SIP || eq_nocase(tv(c), "sips"));
      if (scheme != SIP_TOK_SCHEME_HTTP && scheme != SIP_TOK_SCHEME_FTP && scheme != SIP_TOK_SCHEME_FILE &&
          !sip_uri)
        return fail(c, "absolute URI expected");
      adv(c);
      if (sip_uri && tok(c) != ':') return fail(c, "absolute URI expected");
      if (!sip_uri) ustart = c->scan.token_text;  // a sip: URI is kept with its scheme
      // The URI is passed token by token to its closing ">". A blank or the line end before that
      // fails the header, which also keeps the loop from running on into the next line.
      while (tok(c) != '>') {
        if (is_line_end(tok(c)) || tok(c) == SIP_TOK_LWS) return fail(c, "'>' expected");
        adv(c);
      }
      View uri{ustart, span_from(c, ustart)};
      adv(c);
      // 0 stays when no purpose is given; a purpose that is not one of the three known words
      // becomes 4.
      int purpose = 0;
      View answer_after{};
      for (;;) {
        skip_lws(c);
        if (tok(c) != SIP_TOK_PARAM_GENERIC) break;
        View name = tv(c);
        adv(c);
        if (tok(c) != '=') return fail(c, "parameter value expected");
        adv(c);
        View value;
        if (!param_value(c, &value)) return 0;
        if (eq_nocase(name, "purpose"))
          purpose = eq_exact(value, "card") ? 1 : eq_exact(value, "icon") ? 2 : eq_exact(value, "info") ? 10 : 4;
        else if (eq_nocase(name, "answer-after"))
          answer_after = value;
      }
      // Entries beyond the list were parsed in full above and are dropped here.
      if (call_info && c->call_info_count < SIP_MAX_CALL_INFO) {
        SipCallInfo* ci = &c->general->call_info[c->call_info_count++];
        if (!store(c, ci->uri, uri)) return 0;
        ci->purpose = purpose;
        ci->scheme = scheme == SIP_TOK_SCHEME_HTTP  ? SIP_INFO_SCHEME_HTTP
                     : scheme == SIP_TOK_SCHEME_FTP ? SIP_INFO_SCHEME_FTP
                     : scheme == SIP_TOK_SCHEME_FILE ? SIP_INFO_SCHEME_FILE
                                                     : SIP_INFO_SCHEME_NONE;
        // A number too long for the field is not kept at all: cut, it could read as another.
        if (all_digits(answer_after) && answer_after.n < sizeof ci->answer_after &&
            !store(c, ci->answer_after, answer_after))
          return 0;
      }
    } else if (!call_info && is_word(tok(c))) {
      // Alert-Info and Error-Info also take one or two plain words in place of a URI.
      adv(c);
      skip_lws(c);
      if (is_word(tok(c))) adv(c);
    } else {
      return fail(c, "info URI expected");
    }
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  const char* end = c->prev_end;
  if (!end_header(c)) return 0;
  while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
  if (text != nullptr) return store(c, text, text_size, start, static_cast<size_t>(end - start));
  return 1;
}

// Subject: phrases and the separators ' : # ; @ [ ] ^ / |; the first item is stored.
int h_subject(Context* c) {
  skip_lws(c);
  const char* start = c->scan.token_text;
  const char* first_end = nullptr;
  bool in_phrase = false;
  // The whole line is checked, although only its first item is kept; reading goes on after
  // first_end has been set.
  while (!is_line_end(tok(c))) {
    int t = tok(c);
    bool word = is_piece(t) && t != '"';
    bool sep = t == '\'' || t == ':' || t == '#' || t == SIP_TOK_SEMI || t == '@' || t == '[' ||
               t == ']' || t == '^' || t == '/' || t == '|' || t == SIP_TOK_PARAM_GENERIC;
    if (!word && !sep && t != SIP_TOK_LWS) return fail(c, "Subject: unexpected text");
    if (first_end == nullptr) {
      // A separator ahead of any word is itself the first item and is kept. One behind a word ends
      // the item before it: "Hello: world" stores "Hello".
      if (sep && !in_phrase) first_end = tok_end(c);
      else if (sep) first_end = c->prev_end;
      else if (word) in_phrase = true;
    }
    adv(c);
  }
  const char* end = c->prev_end;
  // Without a separator the whole value is the first item.
  if (first_end == nullptr) first_end = end;
  while (first_end > start && (first_end[-1] == ' ' || first_end[-1] == '\t')) --first_end;
  if (c->request == nullptr) return 1;
  return store(c, c->request->request.subject, start, static_cast<size_t>(first_end - start));
}

int h_in_reply_to(Context* c) {
  for (;;) {
    View v;
    if (!call_id_value(c, &v)) return 0;
    // The slot is counted only for a request with room left, because the earlier tests stop the
    // evaluation before the increment. Otherwise the item has been checked by call_id_value and is
    // dropped.
    if (c->request != nullptr && c->in_reply_to_count < SIP_MAX_IN_REPLY_TO &&
        !store(c, c->request->request.in_reply_to[c->in_reply_to_count++], v))
      return 0;
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  return end_header(c);
}

int h_max_forwards(Context* c) {
  skip_lws(c);
  if (is_line_end(tok(c))) return 1;
  int32_t n = 0;
  if (!read_number(c, &n)) return 0;
  if (c->request != nullptr) c->request->request.max_forwards = n;
  return end_header(c);
}

// The value is mapped to a code once the line has ended properly: 1 for emergency, 2 for urgent, 3
// for normal, 4 for the rest that the scanner passes as a priority value.
int h_priority(Context* c) {
  skip_lws(c);
  if (tok(c) != SIP_TOK_PRIORITY_VALUE) return fail(c, "Priority: value expected");
  View v = tv(c);
  adv(c);
  if (!end_header(c)) return 0;
  if (c->request != nullptr)
    c->request->request.priority = eq_exact(v, "emergency") ? 1 : eq_exact(v, "urgent") ? 2 : eq_exact(v, "normal") ? 3 : 4;
  return 1;
}

int h_event(Context* c) {
  skip_lws(c);
  const char* start = c->scan.token_text;
  const char* end = start;
  while (is_piece(tok(c)) || tok(c) == SIP_TOK_LWS || tok(c) == '(' || tok(c) == ')') {
    // `end` stays behind the last token that is not a blank, so blanks ahead of the parameters do
    // not become part of the package name.
    if (tok(c) != SIP_TOK_LWS) end = tok_end(c);
    adv(c);
  }
  if (end == start) return fail(c, "Event: package expected");
  View pkg{start, static_cast<size_t>(end - start)};
  View id{nullptr, 0};
  bool first = true;
  for (;;) {
    skip_lws(c);
    int t = tok(c);
    if (t != SIP_TOK_PARAM_ID && t != SIP_TOK_PARAM_GENERIC) break;
    adv(c);
    if (t == SIP_TOK_PARAM_GENERIC) {
      if (tok(c) != '=') return fail(c, "Event: parameter value expected");
      adv(c);
    }
    View value;
    if (!param_value(c, &value)) return 0;
    if (first) id = value;
    first = false;
  }
  if (!end_header(c)) return 0;
  if (c->request == nullptr) return 1;
  if (!store(c, c->request->request.event, pkg)) return 0;
  return id.p == nullptr ? 1 : store(c, c->request->request.event_id, id);
}

// Refer-To and Referred-By: a name-address into the request's `field`, its parameters joined
// as written into the record's `params` (a response's is parsed and dropped).
template <typename R, size_t N>
int h_name_addr_params(Context* c, R SipRequestHeaders::*field, char (R::*params)[N]) {
  skip_lws(c);
  R scratch{};
  R* r = c->request != nullptr ? &(c->request->request.*field) : &scratch;
  // The record is cleared first, so a repeated header replaces the earlier one entirely and leaves
  // none of its fields behind.
  std::memset(r, 0, sizeof *r);
  Target t;
  t.uri = &r->uri;
  t.params = r->*params;
  // N is deduced from the array the member pointer names, so the limit follows the field's
  // declared size by itself.
  t.params_size = N;
  if (!parse_name_addr(c, &t, r->display_name, sizeof r->display_name)) return 0;
  return end_header(c);
}

int h_refer_to(Context* c) { return h_name_addr_params(c, &SipRequestHeaders::refer_to, &SipReferTo::tag); }

int h_referred_by(Context* c) {
  return h_name_addr_params(c, &SipRequestHeaders::referred_by, &SipReferredBy::content_id);
}

int h_replaces(Context* c) {
  View id;
  if (!call_id_value(c, &id)) return 0;
  // In a response the values go to a scratch record, so the same checks run and nothing is kept.
  SipRequestHeaders scratch{};
  SipRequestHeaders* rq = c->request != nullptr ? &c->request->request : &scratch;
  int params = 0;
  for (;;) {
    skip_lws(c);
    int t = tok(c);
    if (t == SIP_TOK_PARAM_EARLY_ONLY) {
      adv(c);
    } else if (t == SIP_TOK_PARAM_TO_TAG || t == SIP_TOK_PARAM_FROM_TAG) {
      adv(c);
      View v;
      if (!param_value(c, &v)) return 0;
      if (!store(c, t == SIP_TOK_PARAM_TO_TAG ? rq->replaces_to_tag : rq->replaces_from_tag, v)) return 0;
    } else if (t == SIP_TOK_PARAM_GENERIC) {
      Target dummy;
      if (!param(c, &dummy, 0)) return 0;
    } else {
      break;
    }
    // early-only and generic parameters count as well as the tags, so the check below refuses a
    // value with no parameters at all.
    ++params;
  }
  if (params == 0) return fail(c, "Replaces: tags expected");
  if (!end_header(c)) return 0;
  return store(c, rq->replaces_call_id, id);
}

int h_session_expires(Context* c) {
  skip_lws(c);
  if (!parse_expiry(c, &c->general->session_expires)) return 0;
  for (;;) {
    skip_lws(c);
    int t = tok(c);
    if (t == SIP_TOK_PARAM_REFRESHER) {
      adv(c);
      Buf w;
      if (!joined(c, &w)) return fail(c, "refresher expected");
      // The refresher word is stored as written and not compared with a list of known ones.
      if (!store(c, c->general->session_refresher, w.view())) return 0;
    } else if (t == SIP_TOK_PARAM_GENERIC) {
      Target dummy;
      if (!param(c, &dummy, 0)) return 0;
    } else {
      break;
    }
  }
  return end_header(c);
}

int h_retry_after(Context* c) {
  skip_lws(c);
  // Outside a response the values are read into a cleared scratch record, so one code path checks
  // the header for both kinds of message.
  SipResponse scratch{};
  SipResponse* r = c->response != nullptr ? c->response : &scratch;
  // The first token decides the form: a number is a delay in seconds, anything else has to be a
  // date.
  if (tok(c) == SIP_TOK_NUMBER) {
    if (!read_number(c, &r->retry_after_seconds)) return 0;
  } else if (!parse_date(c, &r->retry_after_date)) {
    return 0;
  }
  skip_lws(c);
  if (tok(c) == '(') {
    const char* start = c->scan.token_text;
    int depth = 0;
    // Nested parentheses are counted, so "(a(b))" goes through depths 1, 2, 1 and 0 and ends at
    // the outer one. The line end check inside the loop stops a comment that is not closed.
    do {
      if (tok(c) == '(') ++depth;
      if (tok(c) == ')') --depth;
      if (is_line_end(tok(c))) return fail(c, "Retry-After: ')' expected");
      adv(c);
    } while (depth > 0);
    // The outer parentheses are left out: "(abc)" spans five bytes, so three are stored from the
    // second byte on.
    if (!store(c, r->retry_after_comment, start + 1, static_cast<size_t>(c->prev_end - start - 2))) return 0;
  }
  for (;;) {
    skip_lws(c);
    int t = tok(c);
    if (t == SIP_TOK_PARAM_GENERIC && eq_nocase(tv(c), "duration")) {
      adv(c);
      if (tok(c) != '=') return fail(c, "duration expected");
      adv(c);
      if (!read_number(c, &r->retry_after_duration)) return 0;
    } else if (t == SIP_TOK_PARAM_GENERIC) {
      Target dummy;
      if (!param(c, &dummy, 0)) return 0;
    } else {
      break;
    }
  }
  return end_header(c);
}

// Digest challenge parameters into the collector; quoted texts are taken as written. A quoted
// text is read byte by byte to its closing quote: a backslash takes the byte after it along (an
// escaped quote does not end the text), and a ";" or "," inside belongs to the text. A line
// end or NUL before the closing quote fails it.
int quoted(Context* c, View* out) {
  if (tok(c) != '"') return fail(c, "quoted text expected");
  const char* text = c->scan.text;
  // Works on the bytes of the text rather than on tokens, because the scanner would split the
  // quoted text at its own marks. resume_at then sets the scanner behind the closing quote.
  const size_t length = c->scan.length;
  const size_t open = static_cast<size_t>(c->scan.token_text - text);
  auto ends_line = [&](size_t i) { return i >= length || text[i] == '\r' || text[i] == '\n' || text[i] == '\0'; };
  size_t i = open + 1;
  while (!ends_line(i) && text[i] != '"') {
    // A backslash right before the line end has no byte to take along. Stopping on it leaves i at
    // a byte that is no quote, so the check below fails the text instead of stepping over the line
    // end.
    if (text[i] == '\\' && ends_line(i + 1)) break;
    // With the text "a\"b" in its quotes, i goes from the a to the backslash, jumps over the
    // escaped quote to the b and stops at the closing quote. The view then has four bytes, the
    // backslash among them, as escapes are not resolved.
    i += text[i] == '\\' ? 2 : 1;
  }
  if (ends_line(i) || text[i] != '"') return fail(c, "unterminated quoted text");
  *out = {text + open + 1, i - open - 1};
  resume_at(c, text + i + 1);
  return 1;
}

}  // namespace

// The domain as stored: the part after "sip:" when the value is a SIP URI.
View challenge_domain(View v) {
  // "sip:example.com" becomes "example.com". A "sips:" value does not match in its fourth byte and
  // is kept whole, as is one shorter than four bytes.
  if (v.n >= 4 && eq_nocase({v.p, 4}, "sip:")) v = {v.p + 4, v.n - 4};
  return v;
}

// The qop of a challenge after a qop value (the quoted text): comma-separated words, auth-int
// wins over what came before.
int32_t challenge_qop(View v, int32_t qop) {
  size_t i = 0;
  while (i < v.n) {
    while (i < v.n && (v.p[i] == ' ' || v.p[i] == '\t' || v.p[i] == ',')) ++i;
    size_t s = i;
    while (i < v.n && v.p[i] != ',' && v.p[i] != ' ' && v.p[i] != '\t') ++i;
    // Separators at the end leave no word to read, and the loop stops here instead of judging an
    // empty one.
    if (i == s) break;
    View w{v.p + s, i - s};
    // Once 1, the value stays 1 whatever follows. "auth,auth-int" goes from 2 to 0 to 1, and
    // "auth-int,auth" reaches 1 with its first word and keeps it.
    if (qop != 1) qop = eq_nocase(w, "auth") ? 0 : eq_nocase(w, "auth-int") ? 1 : 3;
  }
  return qop;
}

// The challenge is read whole: it joins the response's list, and the collector starts again.
int challenge_done(Context* c, bool proxy) {
  SipChallenge* ch = &c->challenge;
  if (c->response != nullptr) {
    int32_t* count = proxy ? &c->response->proxy_auth_count : &c->response->www_auth_count;
    SipChallenge* list = proxy ? c->response->proxy_auth : c->response->www_auth;
    // A challenge beyond the list is dropped without an error. The entry is a full copy, so
    // clearing the collector below does not touch it.
    if (*count < SIP_MAX_CHALLENGES) list[(*count)++] = *ch;
  }
  std::memset(ch, 0, sizeof *ch);
  // 2 stands for a challenge that named no qop; challenge_qop gives 0, 1 or 3 for the words it
  // reads. It has to be set after the memset, which would otherwise leave 0, the code for auth.
  ch->qop = 2;
  return 1;
}

namespace {

int h_challenge(Context* c, bool proxy) {
  skip_lws(c);
  if (tok(c) != SIP_TOK_KW_DIGEST) return fail(c, "Digest expected");
  adv(c);
  if (tok(c) != SIP_TOK_LWS) return fail(c, "blank expected after Digest");
  // Parameters gather in the Context's collector, and challenge_done moves them to the Proxy or
  // WWW list once the line end has been checked.
  SipChallenge* ch = &c->challenge;
  for (;;) {
    skip_lws(c);
    int t = tok(c);
    // The name is passed before the switch, so the cases begin at the value. For the known names
    // no "=" is looked for, while a plain word in the default case still has its "=" ahead.
    adv(c);
    View v;
    switch (t) {
      case SIP_TOK_DIGEST_REALM:
        if (!quoted(c, &v) || !store(c, ch->realm, v)) return 0;
        break;
      case SIP_TOK_DIGEST_NONCE:
        if (!quoted(c, &v) || !store(c, ch->nonce, v)) return 0;
        break;
      case SIP_TOK_DIGEST_OPAQUE:
        if (!quoted(c, &v) || !store(c, ch->opaque, v)) return 0;
        break;
      case SIP_TOK_DIGEST_DOMAIN:
        if (!quoted(c, &v) || !store(c, ch->domain, challenge_domain(v))) return 0;
        break;
      case SIP_TOK_DIGEST_STALE:
        // TRUE in any case, quoted or not, is stale; any other word, number or text is not.
        if (tok(c) == '"') {
          if (!quoted(c, &v)) return 0;
        } else if (!param_value(c, &v)) {
          return 0;
        }
        ch->stale = eq_nocase(v, "true") ? 1 : 0;
        break;
      case SIP_TOK_DIGEST_ALGORITHM:
        // A word, a number or a quoted text; what is not MD5 or MD5-sess is another algorithm.
        if (tok(c) == '"') {
          if (!quoted(c, &v)) return 0;
        } else if (!param_value(c, &v)) {
          return 0;
        }
        ch->algorithm = eq_nocase(v, "MD5") ? 0 : eq_nocase(v, "MD5-sess") ? 1 : 2;
        break;
      case SIP_TOK_DIGEST_QOP:
        if (!quoted(c, &v)) return 0;
        // The qop so far is passed in, so a second qop parameter adds to the first and auth-int
        // stays chosen.
        ch->qop = challenge_qop(v, ch->qop);
        break;
      default:
        // Other parameters (userhash, charset, ...): name "=" value, not stored.
        if (is_word(t) || t == SIP_TOK_DIGEST_NEXTNONCE || t == SIP_TOK_DIGEST_RSPAUTH ||
            (t >= SIP_TOK_DIGEST_USERNAME && t <= SIP_TOK_DIGEST_NC)) {
          if (is_word(t)) {
            skip_lws(c);
            if (tok(c) != '=') return fail(c, "challenge parameter expected");
            adv(c);
            skip_lws(c);
          }
          if (tok(c) == '"') {
            if (!quoted(c, &v)) return 0;
          } else if (!param_value(c, &v)) {
            return 0;
          }
          break;
        }
        return fail(c, "challenge parameter expected");
    }
    skip_lws(c);
    if (tok(c) != SIP_TOK_COMMA && tok(c) != ',') break;
    adv(c);
  }
  if (!end_header(c)) return 0;
  return challenge_done(c, proxy);
}

int h_www_authenticate(Context* c) { return h_challenge(c, false); }
int h_proxy_authenticate(Context* c) { return h_challenge(c, true); }

int h_min_expires(Context* c) {
  skip_lws(c);
  int32_t n = 0;
  if (!read_number(c, &n)) return 0;
  if (!end_header(c)) return 0;
  // The flag is stored next to the number so that a Min-Expires of 0 can be told from a missing
  // one.
  if (c->response != nullptr) {
    c->response->min_expires_present = 1;
    c->response->min_expires = n;
  }
  return 1;
}

int h_min_se(Context* c) {
  skip_lws(c);
  if (tok(c) != SIP_TOK_NUMBER) return fail(c, "Min-SE: number expected");
  // The view of the digits is taken before read_number passes the token. The header is stored as
  // text; the number itself serves only as a check.
  View v = tv(c);
  int32_t n = 0;
  if (!read_number(c, &n)) return 0;
  for (;;) {
    skip_lws(c);
    if (tok(c) != SIP_TOK_PARAM_GENERIC) break;
    Target dummy;
    if (!param(c, &dummy, 0)) return 0;
  }
  if (!end_header(c)) return 0;
  return store(c, c->general->min_se, v);
}

// Headers of unknown names: words, numbers, blanks, quoted text, parameters, name-addresses
// and separators, but none of the scanner's keywords that no value form lists.
int h_extension(Context* c) {
  while (!is_line_end(tok(c))) {
    switch (tok(c)) {
      case SIP_TOK_KW_IN: case SIP_TOK_KW_UDP: case SIP_TOK_KW_TCP: case SIP_TOK_KW_IP4:
      case SIP_TOK_KW_IP6: case SIP_TOK_KW_TLS: case SIP_TOK_KW_STCP: case SIP_TOK_NUL:
        return fail(c, "keyword in extension header");
      default:
        adv(c);
    }
  }
  // The line end is left as the current token.
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Which reader takes a header

namespace {

// The token reader of a header whose direct reader did not take it, out of line: the header
// loop's own frame stays small for the usual case.
[[gnu::noinline]] int general_after_name(Context* c, int (*general)(Context*)) {
  // Passes the header's name, so the reader starts at the first token of the value.
  adv(c);
  return general(c);
}

// The direct reader of a header, which starts at the first byte of the value before the scanner
// has read its first token; the token reader gets that token only when the direct one declines.
[[gnu::always_inline]] inline int direct_at_or(Context* c, int (*direct)(Context*, size_t), int (*general)(Context*)) {
  if (c->direct) {
    // 0 is a failure and final, 1 is success; a negative result alone hands the header on to the
    // token reader. A direct reader must therefore decline before it changes anything the token
    // reader would count or store again.
    int r = direct(c, c->scan.pos);
    if (r >= 0) return r;
  }
  return general_after_name(c, general);
}

// Headers accepted and not stored.
int h_skip(Context* c) {
  while (!is_line_end(tok(c))) {
    if (tok(c) == SIP_TOK_NUL) return fail(c, "NUL in header");
    adv(c);
  }
  return 1;
}

// The blocks a header of kind t can write. A header kind not named here is taken to write
// every block.
constexpr unsigned header_writes(int t) {
  // header() adds these bits to c->written. A reader that starts storing into another block needs
  // its kind moved here too, or the mark will not tell of that write.
  switch (t) {
    // Fields cleared by every parse, list entries cleared where reached, or nothing written.
    case SIP_TOK_HDR_VIA: case SIP_TOK_HDR_FROM: case SIP_TOK_HDR_TO: case SIP_TOK_HDR_CALL_ID:
    case SIP_TOK_HDR_CSEQ: case SIP_TOK_HDR_CONTACT: case SIP_TOK_HDR_CONTACT_EMPTY:
    case SIP_TOK_HDR_RECORD_ROUTE: case SIP_TOK_HDR_ROUTE: case SIP_TOK_HDR_CONTENT_LENGTH:
    case SIP_TOK_HDR_CONTENT_TYPE: case SIP_TOK_HDR_CONTENT_ENCODING: case SIP_TOK_HDR_CONTENT_LANGUAGE:
    case SIP_TOK_HDR_CONTENT_DISPOSITION: case SIP_TOK_HDR_ALLOW: case SIP_TOK_HDR_EXTENSION:
    case SIP_TOK_HDR_P_ASSERTED_IDENTITY: case SIP_TOK_HDR_P_ASSOCIATED_URI:
    case SIP_TOK_HDR_REMOTE_PARTY_ID: case SIP_TOK_HDR_REASON: case SIP_TOK_HDR_WARNING:
    case SIP_TOK_HDR_ALLOW_EVENTS: case SIP_TOK_HDR_ENCRYPTION: case SIP_TOK_HDR_MAX_FORWARDS:
    case SIP_TOK_HDR_PRIORITY:
      return 0;
    case SIP_TOK_HDR_ACCEPT: case SIP_TOK_HDR_ACCEPT_ENCODING: case SIP_TOK_HDR_ACCEPT_LANGUAGE:
    case SIP_TOK_HDR_CALL_INFO: case SIP_TOK_HDR_DATE: case SIP_TOK_HDR_EXPIRES:
    case SIP_TOK_HDR_SESSION_EXPIRES: case SIP_TOK_HDR_MIN_SE: case SIP_TOK_HDR_ORGANIZATION:
      return kWroteGeneralA;
    case SIP_TOK_HDR_REQUIRE: case SIP_TOK_HDR_PROXY_REQUIRE: case SIP_TOK_HDR_SUPPORTED:
    case SIP_TOK_HDR_TIMESTAMP: case SIP_TOK_HDR_USER_AGENT: case SIP_TOK_HDR_MIME_VERSION:
      return kWroteGeneralB;
    case SIP_TOK_HDR_ALERT_INFO: case SIP_TOK_HDR_IN_REPLY_TO: return kWroteRequestA;
    case SIP_TOK_HDR_SUBJECT: return kWroteSubject;
    case SIP_TOK_HDR_REFER_TO: case SIP_TOK_HDR_REFERRED_BY: case SIP_TOK_HDR_REPLACES:
    case SIP_TOK_HDR_EVENT: case SIP_TOK_HDR_AUTHORIZATION: case SIP_TOK_HDR_PROXY_AUTHORIZATION:
      return kWroteRequestB;
    case SIP_TOK_HDR_SERVER: return kWroteServer;
    case SIP_TOK_HDR_UNSUPPORTED: case SIP_TOK_HDR_ERROR_INFO: case SIP_TOK_HDR_RETRY_AFTER:
    case SIP_TOK_HDR_MIN_EXPIRES:
      return kWroteResponseA;
    case SIP_TOK_HDR_PROXY_AUTHENTICATE: return kWroteProxyChallenges;
    case SIP_TOK_HDR_WWW_AUTHENTICATE: return kWroteWwwChallenges;
    case SIP_TOK_HDR_AUTHENTICATION_INFO: return kWroteAuthInfo;
    // The cautious answer: a new header kind that was not added above is marked as writing too
    // much rather than too little.
    default: return kWroteAll;
  }
}

// header_writes of the header tokens as a table, one load per header line.
constexpr int kFirstHeaderToken = SIP_TOK_HDR_VIA;
constexpr int kHeaderTokens = SIP_TOK_HDR_EXTENSION - kFirstHeaderToken + 1;
struct HeaderWrites {
  uint16_t writes[kHeaderTokens];
  // The array is initialised before the loop because a constexpr constructor may otherwise not
  // leave a member unset. The table is then filled at compile time.
  constexpr HeaderWrites() : writes() {
    for (int i = 0; i < kHeaderTokens; ++i) writes[i] = static_cast<uint16_t>(header_writes(kFirstHeaderToken + i));
  }
};
constexpr HeaderWrites kHeaderWrites;
// The table narrows the masks to 16 bits; a block flag beyond bit 15 would be lost there, so it
// stops the build here instead.
static_assert(kWroteAll <= 0xffff);

// Whether the URIs of a header are addresses (Context::uri_whole).
inline int uri_whole_of(int t) {
  return t == SIP_TOK_HDR_CONTACT                                                                   ? 1
         : t == SIP_TOK_HDR_ROUTE || t == SIP_TOK_HDR_RECORD_ROUTE || t == SIP_TOK_HDR_REFER_TO ? 2
                                                                                                : 0;
}

inline unsigned writes_of(int t) {
  // As an unsigned number a token below the first header wraps to a huge index, so the single
  // comparison below catches codes on both sides of the table. Those go to the switch itself.
  unsigned i = static_cast<unsigned>(t - kFirstHeaderToken);
  return i < static_cast<unsigned>(kHeaderTokens) ? kHeaderWrites.writes[i] : header_writes(t);
}

// The headers that have no direct reader: their name is passed, then the token reader reads the
// value. Out of line, so the loop's common case does not carry this frame.
[[gnu::noinline]] int other_header(Context* c, int t) {
  SipGeneralHeaders* g = c->general;
  adv(c);
  switch (t) {
    case SIP_TOK_HDR_ROUTE: {
      // A Route in a response is read into this local list and forgotten. It has the full
      // SIP_MAX_ROUTE entries because route_count is shared with the request case and may already
      // be above zero from an earlier line.
      SipRoute scratch[SIP_MAX_ROUTE] = {};
      int scratch_begun = 0;
      return h_route(c, c->request != nullptr ? c->request->request.route : scratch, &c->route_count,
                     c->request != nullptr ? &c->route_begun : &scratch_begun);
    }
    case SIP_TOK_HDR_EXPIRES:
      skip_lws(c);
      // The && keeps end_header from running after a failed value and turns the result into 0 or
      // 1.
      return parse_expiry(c, &g->expires) && end_header(c);
    case SIP_TOK_HDR_SESSION_EXPIRES: return h_session_expires(c);
    case SIP_TOK_HDR_MIN_SE: return h_min_se(c);
    case SIP_TOK_HDR_DATE:
      skip_lws(c);
      return parse_date(c, &g->date) && end_header(c);
    case SIP_TOK_HDR_REQUIRE: return h_require(c, g->require, sizeof g->require);
    case SIP_TOK_HDR_PROXY_REQUIRE: return h_require(c, g->proxy_require, sizeof g->proxy_require);
    case SIP_TOK_HDR_SUPPORTED: return h_supported(c);
    case SIP_TOK_HDR_TIMESTAMP: return h_timestamp(c);
    case SIP_TOK_HDR_ORGANIZATION: return h_organization(c);
    case SIP_TOK_HDR_MIME_VERSION: return h_mime_version(c);
    case SIP_TOK_HDR_CALL_INFO: return h_info_list(c, nullptr, 0, true);
    case SIP_TOK_HDR_ACCEPT: return h_accept(c);
    case SIP_TOK_HDR_ACCEPT_ENCODING: return h_accept_encoding(c);
    case SIP_TOK_HDR_ACCEPT_LANGUAGE: return h_accept_language(c);
    case SIP_TOK_HDR_ALLOW: return h_allow(c);
    case SIP_TOK_HDR_CONTENT_ENCODING: return h_content_encoding(c);
    case SIP_TOK_HDR_CONTENT_LANGUAGE: return h_content_language(c);
    case SIP_TOK_HDR_CONTENT_DISPOSITION: return h_content_disposition(c);
    case SIP_TOK_HDR_IN_REPLY_TO: return h_in_reply_to(c);
    case SIP_TOK_HDR_PRIORITY: return h_priority(c);
    case SIP_TOK_HDR_ALERT_INFO:
      return h_info_list(c, c->request != nullptr ? c->request->request.alert_info : nullptr,
                         sizeof c->request->request.alert_info, false);
    case SIP_TOK_HDR_EVENT: return h_event(c);
    case SIP_TOK_HDR_REFER_TO: return h_refer_to(c);
    case SIP_TOK_HDR_REFERRED_BY: return h_referred_by(c);
    case SIP_TOK_HDR_REPLACES: return h_replaces(c);
    case SIP_TOK_HDR_UNSUPPORTED: {
      skip_lws(c);
      Buf w;
      const char* start = c->scan.token_text;
      if (!joined(c, &w)) return fail(c, "Unsupported: option tag expected");
      View v{start, span_from(c, start)};
      if (!end_header(c)) return 0;
      // In a response the span is stored; in a request the value has been checked and is dropped.
      return c->response != nullptr ? store(c, c->response->unsupported, v) : 1;
    }
    case SIP_TOK_HDR_ERROR_INFO:
      return h_info_list(c, c->response != nullptr ? c->response->error_info : nullptr,
                         sizeof c->response->error_info, false);
    case SIP_TOK_HDR_RETRY_AFTER: return h_retry_after(c);
    case SIP_TOK_HDR_MIN_EXPIRES: return h_min_expires(c);
    case SIP_TOK_HDR_EXTENSION: return h_extension(c);
    case SIP_TOK_HDR_P_ASSERTED_IDENTITY: case SIP_TOK_HDR_P_ASSOCIATED_URI:
    case SIP_TOK_HDR_REMOTE_PARTY_ID: case SIP_TOK_HDR_REASON: case SIP_TOK_HDR_WARNING:
    case SIP_TOK_HDR_ALLOW_EVENTS: case SIP_TOK_HDR_AUTHORIZATION:
    case SIP_TOK_HDR_PROXY_AUTHORIZATION: case SIP_TOK_HDR_AUTHENTICATION_INFO:
    case SIP_TOK_HDR_ENCRYPTION:
      // These kinds are accepted with whatever value they carry, apart from a NUL, and nothing of
      // it is stored.
      return h_skip(c);
    default:
      return fail(c, "header expected");
  }
}

}  // namespace

int header(Context* c) {
  int t = tok(c);
  // Marked before the reader runs, so a header that fails half way through still counts as having
  // written.
  c->written |= writes_of(t);
  if (t == SIP_TOK_HDR_CONTACT_EMPTY) {
    // The token took the line end; give it back so the end of the headers is seen.
    c->scan.pos = static_cast<size_t>(tok_end(c) - c->scan.text) - 2;
    c->scan.at_line_start = 0;
    // Reads the line end again as a token of its own, so this path returns with it current, like
    // an empty Contact in h_contact.
    adv(c);
    return 1;
  }
  // Set ahead of the dispatch because the direct and the token readers both run after this point;
  // it also replaces the value left by the header before.
  c->uri_whole = uri_whole_of(t);
  // The kinds named here try their direct reader first and fall back to the token reader beside
  // it, so the two must agree on what they accept and store. A kind without a direct reader goes
  // to other_header.
  switch (t) {
    case SIP_TOK_HDR_VIA: return direct_at_or(c, direct_via, h_via);
    case SIP_TOK_HDR_FROM: return direct_at_or(c, direct_from, h_from);
    case SIP_TOK_HDR_TO: return direct_at_or(c, direct_to, h_to);
    case SIP_TOK_HDR_CSEQ: return direct_at_or(c, direct_cseq, h_cseq);
    case SIP_TOK_HDR_CALL_ID: return direct_at_or(c, direct_call_id, h_call_id);
    case SIP_TOK_HDR_CONTACT: return direct_at_or(c, direct_contact, h_contact);
    case SIP_TOK_HDR_RECORD_ROUTE: return direct_at_or(c, direct_record_route, h_record_route);
    case SIP_TOK_HDR_CONTENT_LENGTH: return direct_at_or(c, direct_content_length, h_content_length);
    case SIP_TOK_HDR_MAX_FORWARDS: return direct_at_or(c, direct_max_forwards, h_max_forwards);
    case SIP_TOK_HDR_WWW_AUTHENTICATE: return direct_at_or(c, direct_www_authenticate, h_www_authenticate);
    case SIP_TOK_HDR_PROXY_AUTHENTICATE: return direct_at_or(c, direct_proxy_authenticate, h_proxy_authenticate);
    case SIP_TOK_HDR_USER_AGENT: return direct_at_or(c, direct_user_agent, h_user_agent);
    case SIP_TOK_HDR_SERVER: return direct_at_or(c, direct_server, h_server);
    case SIP_TOK_HDR_CONTENT_TYPE: return direct_at_or(c, direct_content_type, h_content_type);
    case SIP_TOK_HDR_SUBJECT: return direct_at_or(c, direct_subject, h_subject);
    default: return other_header(c, t);
  }
}

}  // namespace sip_parse
