// Reads a text/event-stream as it arrives, in chunks cut anywhere: one event per blank line,
// "data" lines joined by "\n", comments (heartbeats) ignored. The id of the last event read is
// kept across events, as the stream's resume point.

export interface StreamEvent {
  id: string;
  type: string;
  data: string;
}

export class EventStreamParser {
  lastEventId = "";
  private buffer = "";
  private type = "";
  private data: string[] = [];

  // The events that `chunk` completes.
  push(chunk: string): StreamEvent[] {
    this.buffer += chunk;
    const events: StreamEvent[] = [];
    for (;;) {
      const end = this.buffer.search(/\r\n|\r|\n/);
      if (end < 0) break;
      // A "\r" at the end of what has arrived may be the first half of "\r\n".
      if (this.buffer[end] === "\r" && end === this.buffer.length - 1) break;
      const line = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + (this.buffer.startsWith("\r\n", end) ? 2 : 1));
      const event = this.line(line);
      if (event) events.push(event);
    }
    return events;
  }

  private line(line: string): StreamEvent | null {
    if (line === "") return this.dispatch();
    if (line.startsWith(":")) return null;
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (field === "data") this.data.push(value);
    else if (field === "event") this.type = value;
    else if (field === "id" && !value.includes("\0")) this.lastEventId = value;
    return null;
  }

  private dispatch(): StreamEvent | null {
    const data = this.data;
    const type = this.type;
    this.data = [];
    this.type = "";
    if (data.length === 0) return null;
    return { id: this.lastEventId, type: type || "message", data: data.join("\n") };
  }
}
