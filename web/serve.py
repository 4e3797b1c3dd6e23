#!/usr/bin/env python3
"""Serves the web client and its demo page on localhost and prints the address to open.

    python3 web/serve.py [--port 8080] [--bind 127.0.0.1] [--ws ws://127.0.0.1:23165]

Only the web/ folder is served. --port 0 picks a free port.
"""
import argparse
import functools
import http.server
import os
import sys
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    """Static files with the types module scripts need, never cached."""

    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".js": "text/javascript",
        ".mjs": "text/javascript",
        ".css": "text/css",
        ".html": "text/html; charset=utf-8",
    }

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, format, *args):
        sys.stderr.write("%s %s\n" % (self.log_date_time_string(), format % args))


def main():
    parser = argparse.ArgumentParser(description="Serve the korvex demo page.")
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--ws", default="", help="service URL the page connects to")
    args = parser.parse_args()

    root = os.path.dirname(os.path.abspath(__file__))
    handler = functools.partial(Handler, directory=root)
    server = http.server.ThreadingHTTPServer((args.bind, args.port), handler)
    host, port = server.server_address[:2]
    query = "?ws=" + urllib.parse.quote(args.ws, safe=":/") if args.ws else ""
    print("Open http://%s:%d/demo/%s" % (host, port, query), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
