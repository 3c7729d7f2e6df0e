"""Spanish cardinal and ordinal words from Debian's python3-num2words.

Called as `num2words_reference.py request.json answer.json`; the request holds the lists
"cardinals" and "ordinals" of integers, the answer the words of each, in the same order.
"""
import json
import sys

from num2words import num2words


def main(request_path, answer_path):
    with open(request_path, encoding="utf-8") as request_file:
        request = json.load(request_file)
    answer = {
        "cardinals": [num2words(value, lang="es") for value in request["cardinals"]],
        "ordinals": [num2words(value, lang="es", to="ordinal") for value in request["ordinals"]],
    }
    with open(answer_path, "w", encoding="utf-8") as answer_file:
        json.dump(answer, answer_file, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
