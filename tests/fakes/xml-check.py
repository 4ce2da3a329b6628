# Checks XML documents with expat, one per input line (base64 of the document's bytes), and
# answers one line each: "ok" or expat's complaint. The scripted renderer refuses what this
# refuses, as a renderer whose UPnP stack parses with expat does.
import base64
import sys
import xml.dom.minidom

for line in sys.stdin:
    try:
        xml.dom.minidom.parseString(base64.b64decode(line))
        print("ok", flush=True)
    except Exception as error:  # expat's ExpatError, or bytes that are no text
        print(str(error).replace("\n", " ") or type(error).__name__, flush=True)
