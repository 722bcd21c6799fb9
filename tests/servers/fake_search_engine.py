#!/usr/bin/env python3
"""A small search engine on 127.0.0.1 for the collection-job tests and the
collect_run benchmark. Its pages have the markup shape of the real engine:
"vr-title" headings whose anchor carries the result's link (a "/link?"
redirect link or a direct address), an element of class "np" as the
next-page link, and redirect pages with an `a href="..."` to the target.

Prints "PORT <n>" and "READY", then serves until killed.

Routes:
    /                       the start page
    /web?query=Q&page=P     result page P (default 1) for keyword Q
    /link?to=ID             redirect page to https://target.example/ID?a=1,2
    /link?to=ID&src=S       redirect page to https://target.example/ID?a=1,2&src=S
    /link?to=hang           never answers
    /challenge-state        "solved" or "open"
    /solve                  solves the verification challenge
    /hang-img               never answers
    /log                    the request targets so far, one per line
    /count?prefix=T&without=S
                            how many of them start with T (and hold no S)
    /reset                  clears the log, the challenge, any outage and the shift
    /shift?by=N             moves the "move" keywords' results to where run N
                            of a rank history finds them (default 0)
    /down?seconds=N         result pages stop answering (the connection is
                            closed without a reply) for N seconds, or until
                            /up when N is 0
    /up                     result pages answer again

Keywords with special pages (anything else gets ordinary results):
    ""               no results (the engine's empty query)
    nomatch          no results
    challenge        a challenge page ("请输入验证码") until /solve, then results
    clearing         a challenge page that clears itself: 6 s after it was first
                     shown it reloads, and results come instead
    hangredirect     page 1's first result redirects through /link?to=hang
    slowload         result pages from page 2 on also load /hang-img, so they never complete
    busyclick        clicking the next-page element runs a script without end
    comma            a redirect link with a comma in its query
    commalink        a direct link and a title with commas: "http://direct.test/p?q=1,2"
    slowlinks        redirect pages that answer after 0.7 s, so a page takes a
                     while to collect
    changed          results whose markup has changed: headings of class
                     "res-heading", the next-page element of class "next-page"
    noresults        a page saying "没有找到相关结果" (no results)
    alllinks         every result a redirect link
    params           links with two query parameters, "&" written "&amp;" as
                     in any page: a redirect link (its target names both) and
                     a direct address
    unavailable      its first result page request answers HTTP 503, every
                     later one as usual
    forbidden        every result page answers HTTP 403
    move...          (any keyword starting with "move") direct links only, on
                     hosts other1.example, other2.example, ... but for one
                     result on www.mysite.example and one on m.rival.example,
                     whose places among the keyword's results depend on the
                     keyword and on /shift, so that their rank moves between
                     runs

Every keyword's page 1 also lists the result "共同标题" (the same title for
every keyword). Pages past --pages have no results.
"""

import argparse
import html
import http.server
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

lock = threading.Lock()
log = []
challenge_solved = False
down_until = None  # time.monotonic() until which result pages fail; float("inf"): until /up
answered_unavailable = False
clearing_since = None  # time.monotonic() of the self-clearing challenge's first showing
shift = 0  # set by /shift: where the "move" keywords' sites stand
options = None


def result(page, i, keyword, link, title_html):
    # One result on one line; the summary after it is longer than 120
    # characters, so no later link lies within reach of this heading.
    summary = ("这是第%d页第%d条结果的摘要文字，" % (page, i)) * 6
    # "changed" stands for a site whose markup has changed: other class names.
    heading = "res-heading" if keyword == "changed" else "vr-title"
    return ('<div class="vrwrap"><h3 class="%s"><a id="sogou_vr_30000000_%d_%d" target="_blank" '
            'href="%s">%s</a></h3><div class="star-wiki">%s</div></div>\n'
            % (heading, page, i, link, title_html, summary))


def moving_link(keyword, page, i):
    # The keyword's results, over all its pages, are numbered 0, 1, ...; the
    # two sites take places that the keyword and the shift decide.
    slots = options.pages * options.results
    slot = (page - 1) * options.results + (i - 1)
    seed = sum(ord(c) for c in keyword)
    with lock:
        n = shift
    mine = (seed + 2 * n) % slots
    rival = (seed * 7 + 5 + slots - n % slots) % slots
    if rival == mine:
        rival = (rival + 1) % slots
    if slot == mine:
        return "https://www.mysite.example/%s/%d" % (urllib.parse.quote(keyword), n)
    if slot == rival:
        return "https://m.rival.example/%s/%d" % (urllib.parse.quote(keyword), n)
    return "https://other%d.example/%s/%d/%d" % (slot % 5 + 1, urllib.parse.quote(keyword), page, i)


def results_page(keyword, page):
    kw = html.escape(keyword)
    kwq = urllib.parse.quote(keyword)
    body = []
    no_results = keyword in ("", "nomatch", "noresults") or page > options.pages
    if not no_results:
        for i in range(1, options.results + 1):
            if i == 1:
                title = "<em>%s</em>, 第%d页 &amp; 更多" % (kw, page)
            else:
                title = "%s结果%d-%d" % (kw, page, i)
            if keyword == "hangredirect" and page == 1 and i == 1:
                link = "/link?to=hang"
            elif keyword == "comma" and i == 1:
                link = "/link?to=c,d"
            elif keyword == "commalink" and i == 2:
                link = "http://direct.test/p?q=1,2"
                title = "一,二,三"
            elif keyword == "params" and i == 1:
                link = "/link?to=params&amp;src=web"
            elif keyword == "params" and i == 2:
                link = "https://site.example/params?a=1&amp;b=2"
            elif keyword.startswith("move"):
                link = moving_link(keyword, page, i)
            elif keyword == "alllinks":
                link = "/link?to=%s-%d-%d" % (kwq, page, i)
            elif i % 2 == 1:
                link = "/link?to=%s-%d-%d" % (kwq, page, i)
            else:
                link = "https://site.example/%s/%d/%d" % (kwq, page, i)
            body.append(result(page, i, keyword, link, title))
        if page == 1:
            body.append(result(page, 99, keyword, "https://site.example/shared", "共同标题"))
    extra = '<img src="/hang-img" alt="">' if keyword == "slowload" and page >= 2 else ""
    if no_results and keyword == "noresults":
        body.append('<div class="no-result">没有找到相关结果</div>')
    if keyword == "busyclick":
        np = '<a id="sogou_next" class="np" href="#" onclick="while (true) {} return false;">下一页</a>'
    else:
        np = '<a id="sogou_next" class="%s" href="/web?query=%s&amp;page=%d">下一页</a>' % (
            "next-page" if keyword == "changed" else "np", kwq, page + 1)
    return ('<!DOCTYPE html><html><head><meta charset="utf-8"><title>%s - 搜索</title></head><body>\n'
            '<div id="main">\n%s</div>\n<div id="pagebar_container">%s%s</div>\n</body></html>'
            % (kw, "".join(body), np, extra))


CLEARING_SECONDS = 6.0
CLEARING_PAGE = ('<!DOCTYPE html><html><head><meta charset="utf-8"><title>验证</title></head><body>'
                 '<p>请输入验证码</p><input id="code">'
                 '<script>setTimeout(function () { location.reload(); }, %d);</script>'
                 '</body></html>')

CHALLENGE_PAGE = ('<!DOCTYPE html><html><head><meta charset="utf-8"><title>验证</title></head><body>'
                  '<p>请输入验证码</p><input id="code">'
                  '<script>setInterval(function () { fetch("/challenge-state").then(function (r) { return r.text(); })'
                  '.then(function (t) { if (t === "solved") location.reload(); }); }, 200);</script>'
                  '</body></html>')


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send(self, body, status=200, content_type="text/html; charset=utf-8"):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def hang(self):
        time.sleep(3600)

    def drop(self):
        # A site that does not answer: the connection ends without a reply.
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def do_GET(self):
        global challenge_solved, down_until, answered_unavailable, clearing_since, shift
        target = self.path
        parts = urllib.parse.urlsplit(target)
        query = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
        path = parts.path
        if path not in ("/log", "/count", "/challenge-state", "/reset", "/down", "/up", "/shift"):
            with lock:
                log.append(target)
        if path == "/":
            self.send("<!DOCTYPE html><html><body><p>搜索</p></body></html>")
        elif path == "/web":
            with lock:
                down = down_until is not None and time.monotonic() < down_until
            if down:
                self.drop()
                return
            if options.page_delay_ms > 0:
                time.sleep(options.page_delay_ms / 1000.0)
            keyword = query.get("query", [""])[0]
            page = int(query.get("page", ["1"])[0] or 1)
            with lock:
                solved = challenge_solved
                first_unavailable = keyword == "unavailable" and not answered_unavailable
                if first_unavailable:
                    answered_unavailable = True
            clearing_left = 0.0
            if keyword == "clearing":
                with lock:
                    if clearing_since is None:
                        clearing_since = time.monotonic()
                    clearing_left = CLEARING_SECONDS - (time.monotonic() - clearing_since)
            if keyword == "challenge" and not solved:
                self.send(CHALLENGE_PAGE)
            elif clearing_left > 0:
                self.send(CLEARING_PAGE % int(clearing_left * 1000 + 100))
            elif first_unavailable:
                self.send("<html><body><h1>503 Service Unavailable</h1></body></html>", status=503)
            elif keyword == "forbidden":
                self.send("<html><body><h1>403 Forbidden</h1></body></html>", status=403)
            else:
                self.send(results_page(keyword, page))
        elif path == "/link":
            to = query.get("to", [""])[0]
            if to == "hang":
                self.hang()
                return
            if to.startswith("slowlinks-"):
                time.sleep(0.7)
            elif options.redirect_delay_ms > 0:
                time.sleep(options.redirect_delay_ms / 1000.0)
            target_url = "https://target.example/%s?a=1,2" % urllib.parse.quote(to)
            if "src" in query:
                target_url += "&src=" + urllib.parse.quote(query["src"][0])
            self.send('<html><head><meta http-equiv="refresh" content="0;URL=\'%s\'"></head><body>'
                      '<script>window.location.replace("%s")</script><noscript><a href="%s">继续访问</a></noscript>'
                      '</body></html>' % (target_url, target_url, target_url))
        elif path == "/challenge-state":
            with lock:
                self.send("solved" if challenge_solved else "open", content_type="text/plain")
        elif path == "/solve":
            with lock:
                challenge_solved = True
            self.send("ok", content_type="text/plain")
        elif path == "/hang-img":
            self.hang()
        elif path == "/log":
            with lock:
                text = "".join(line + "\n" for line in log)
            self.send(text, content_type="text/plain; charset=utf-8")
        elif path == "/count":
            prefix = query.get("prefix", [""])[0]
            without = query.get("without", [""])[0]
            with lock:
                count = sum(1 for line in log if line.startswith(prefix) and not (without and without in line))
            self.send(str(count), content_type="text/plain")
        elif path == "/reset":
            with lock:
                log.clear()
                challenge_solved = False
                down_until = None
                answered_unavailable = False
                clearing_since = None
                shift = 0
            self.send("ok", content_type="text/plain")
        elif path == "/down":
            seconds = float(query.get("seconds", ["0"])[0] or 0)
            with lock:
                down_until = time.monotonic() + seconds if seconds > 0 else float("inf")
            self.send("ok", content_type="text/plain")
        elif path == "/shift":
            with lock:
                shift = int(query.get("by", ["0"])[0] or 0)
            self.send("ok", content_type="text/plain")
        elif path == "/up":
            with lock:
                down_until = None
            self.send("ok", content_type="text/plain")
        else:
            self.send("not found", status=404, content_type="text/plain")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128


def main():
    global options
    parser = argparse.ArgumentParser()
    parser.add_argument("--results", type=int, default=3, help="results per page (besides the shared one)")
    parser.add_argument("--pages", type=int, default=3, help="pages with results per keyword")
    parser.add_argument("--page-delay-ms", type=int, default=0, help="every result page answers this late")
    parser.add_argument("--redirect-delay-ms", type=int, default=0, help="every redirect page answers this late")
    options = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1])
    print("READY")
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
