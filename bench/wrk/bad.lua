-- POST whose 200-byte body is not JSON: the journal server finds the fault at the first byte.
-- nginx cannot read JSON; "X-Bench: bad" tells it to answer as the journal server does, and the
-- journal server ignores that header.
local journal = require("journal")

wrk.method = "POST"
wrk.path = journal.path
wrk.headers["Origin"] = journal.origin
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Bench"] = "bad"
wrk.body = "x" .. string.sub(journal.entry, 2)

journal.expect(400, "\"invalid character 'x' looking for beginning of value\"\n")
