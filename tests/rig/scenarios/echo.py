"""GET or POST /rig/echo answers with the request as the server saw it (method, path, query,
headers, body), so a test can check what a client sends without reading the log."""


def handle(request):
    if request.path != "/rig/echo":
        return None
    return {
        "json": {
            "method": request.method,
            "host": request.host,
            "port": request.port,
            "path": request.path,
            "query": request.query,
            "headers": request.headers,
            "body": request.text(),
        }
    }
