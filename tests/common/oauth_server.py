#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A small OAuth2 provider for the tests, on 127.0.0.1 and a free port.

    usage: oauth_server.py

Prints the port on the first line. Plain HTTP on loopback only.
  GET  /authorize   authorization code flow with PKCE (S256): redirects to
                    redirect_uri with code and state, or with error=... when the
                    client id is unknown or the challenge is missing
  POST /token       grant_type authorization_code (checks code_verifier) or
                    refresh_token; answers access_token, refresh_token, expires_in
  POST /introspect  token introspection (RFC 7662) as Dovecot's oauth2 passdb
                    asks it: {"active": ..., "username": ...}
  POST /admin/config  client_id, user, expires_in, refuse_refresh (form fields)
  POST /admin/token   token, username, active (kind=refresh: a refresh token)
  GET  /admin/stats   counts of the requests, as JSON
"""
import base64
import hashlib
import http.server
import json
import secrets
import sys
import urllib.parse

STATE = {
    "client_id": "quorvel-test",
    "user": "alice",
    "expires_in": 3600,
    "refuse_refresh": False,
    "codes": {},       # code -> (challenge, redirect_uri, user, scope)
    "tokens": {},      # access token -> {"active": bool, "username": str}
    "refresh": {},     # refresh token -> user
    "stats": {"authorize": 0, "code": 0, "refresh": 0, "introspect": 0, "secret_seen": 0},
}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass

    def reply(self, status, body, content_type="application/json", headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def form(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length).decode()
        return {k: v[0] for k, v in urllib.parse.parse_qs(raw, keep_blank_values=True).items()}

    def redirect(self, uri, params):
        sep = "&" if "?" in uri else "?"
        self.reply(302, "", "text/plain",
                   [("Location", uri + sep + urllib.parse.urlencode(params))])

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        if url.path == "/authorize":
            STATE["stats"]["authorize"] += 1
            uri = q.get("redirect_uri", "")
            if not uri.startswith("http://127.0.0.1:") and not uri.startswith("http://localhost:"):
                return self.reply(400, '{"error":"invalid_request"}')
            base = {"state": q.get("state", "")}
            if q.get("client_id") != STATE["client_id"]:
                return self.redirect(uri, dict(base, error="unauthorized_client"))
            if q.get("response_type") != "code" or q.get("code_challenge_method") != "S256" \
                    or not q.get("code_challenge"):
                return self.redirect(uri, dict(base, error="invalid_request"))
            code = secrets.token_urlsafe(16)
            STATE["codes"][code] = (q["code_challenge"], uri, STATE["user"], q.get("scope", ""))
            return self.redirect(uri, dict(base, code=code))
        if url.path == "/admin/stats":
            return self.reply(200, json.dumps(STATE["stats"]))
        self.reply(404, '{"error":"not_found"}')

    def issue(self, user):
        token = "at-" + secrets.token_urlsafe(24)
        refresh = "rt-" + secrets.token_urlsafe(24)
        STATE["tokens"][token] = {"active": True, "username": user}
        STATE["refresh"][refresh] = user
        return self.reply(200, json.dumps({"access_token": token, "token_type": "Bearer",
                                           "expires_in": STATE["expires_in"],
                                           "refresh_token": refresh}))

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        f = self.form()
        if "client_secret" in f or self.headers.get("Authorization", "").startswith("Basic"):
            STATE["stats"]["secret_seen"] += 1
        if url.path == "/token":
            if f.get("client_id") != STATE["client_id"]:
                return self.reply(401, '{"error":"invalid_client"}')
            grant = f.get("grant_type")
            if grant == "authorization_code":
                entry = STATE["codes"].pop(f.get("code", ""), None)
                if entry is None:
                    return self.reply(400, '{"error":"invalid_grant"}')
                challenge, uri, user, _ = entry
                verifier = f.get("code_verifier", "").encode()
                computed = base64.urlsafe_b64encode(
                    hashlib.sha256(verifier).digest()).rstrip(b"=").decode()
                if computed != challenge or f.get("redirect_uri") != uri:
                    return self.reply(400, '{"error":"invalid_grant"}')
                STATE["stats"]["code"] += 1
                return self.issue(user)
            if grant == "refresh_token":
                user = STATE["refresh"].get(f.get("refresh_token", ""))
                if user is None or STATE["refuse_refresh"]:
                    return self.reply(400, '{"error":"invalid_grant"}')
                STATE["stats"]["refresh"] += 1
                return self.issue(user)
            return self.reply(400, '{"error":"unsupported_grant_type"}')
        if url.path == "/introspect":
            STATE["stats"]["introspect"] += 1
            token = f.get("token", "")
            auth = self.headers.get("Authorization", "")
            if not token and auth.startswith("Bearer "):
                token = auth[7:]
            info = STATE["tokens"].get(token)
            if not info or not info["active"]:
                return self.reply(200, '{"active":false}')
            return self.reply(200, json.dumps({"active": True, "username": info["username"],
                                               "scope": "mail"}))
        if url.path == "/admin/config":
            for key in ("client_id", "user"):
                if key in f:
                    STATE[key] = f[key]
            if "expires_in" in f:
                STATE["expires_in"] = int(f["expires_in"])
            if "refuse_refresh" in f:
                STATE["refuse_refresh"] = f["refuse_refresh"] == "1"
            return self.reply(200, "{}")
        if url.path == "/admin/token":
            if f.get("kind") == "refresh":
                STATE["refresh"][f["token"]] = f.get("username", "")
                return self.reply(200, "{}")
            STATE["tokens"][f["token"]] = {"active": f.get("active", "1") == "1",
                                           "username": f.get("username", "")}
            return self.reply(200, "{}")
        self.reply(404, '{"error":"not_found"}')


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
