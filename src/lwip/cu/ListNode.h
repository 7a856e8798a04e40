#pragma once

// The intrusive circular doubly linked list that the whole stack runs on (timers, sockets, pool
// blocks, segment and connection links). A node linked to itself is an empty list when it is a
// head and an unlinked element otherwise; a destroyed node unlinks itself.

class TLISTNODE {
 public:
  TLISTNODE() : m_prev(this), m_next(this) {}
  virtual ~TLISTNODE() { unlink(); }
  TLISTNODE(const TLISTNODE&) = delete;
  TLISTNODE& operator=(const TLISTNODE&) = delete;

  // Joins the neighbours and links the node to itself; harmless on an unlinked node.
  void unlink() {
    m_prev->m_next = m_next;
    m_next->m_prev = m_prev;
    m_prev = this;
    m_next = this;
  }

  // Unlinks element, then links it just before this node (before a head = at the tail).
  void insert_before(TLISTNODE* element) {
    if (element == this) return;
    element->unlink();
    element->m_prev = m_prev;
    element->m_next = this;
    m_prev->m_next = element;
    m_prev = element;
  }

  // Unlinks element, then links it just after this head.
  void push_front(TLISTNODE* element) {
    // Unlinked first: when the element is already the first one, this node's next changes.
    element->unlink();
    m_next->insert_before(element);
  }
  // Unlinks element, then links it at the tail of this head.
  void push_back(TLISTNODE* element) { insert_before(element); }

  bool empty() const { return m_next == this; }

  // Moves every element of other to the front of this list, in order; other becomes empty.
  void splice_front(TLISTNODE* other) { splice_after(this, other); }
  // Moves every element of other to the back of this list, in order; other becomes empty.
  void splice_back(TLISTNODE* other) { splice_after(m_prev, other); }

  TLISTNODE* next() const { return m_next; }
  TLISTNODE* prev() const { return m_prev; }

 private:
  static void splice_after(TLISTNODE* position, TLISTNODE* other) {
    if (other->empty()) return;
    TLISTNODE* first = other->m_next;
    TLISTNODE* last = other->m_prev;
    TLISTNODE* after = position->m_next;
    position->m_next = first;
    first->m_prev = position;
    last->m_next = after;
    after->m_prev = last;
    other->m_prev = other;
    other->m_next = other;
  }

  TLISTNODE* m_prev;
  TLISTNODE* m_next;
};

// The walker for a list whose elements the per-element code may unlink or re-link. Starting
// moves every element onto a private pending list; each step hands out one element after moving
// it to a private visited list; finishing (or destroying the walker) puts visited and pending
// back into the walked list. An element the code unlinks drops out, one it links elsewhere
// leaves the walk, untouched elements keep their order, and an element added to the walked list
// during the walk is not visited.
class list_walk {
 public:
  enum direction { forward, backward };

  explicit list_walk(TLISTNODE* list, direction dir = forward) : m_list(list), m_dir(dir) {
    m_pending.splice_front(list);
  }
  ~list_walk() { finish(); }
  list_walk(const list_walk&) = delete;
  list_walk& operator=(const list_walk&) = delete;

  // The next element, or null when the walk is over.
  TLISTNODE* next() {
    if (m_pending.empty()) return nullptr;
    if (m_dir == forward) {
      TLISTNODE* element = m_pending.next();
      m_visited.push_back(element);
      return element;
    }
    TLISTNODE* element = m_pending.prev();
    m_visited.push_front(element);
    return element;
  }

  // Restores the walked list; further calls do nothing.
  void finish() {
    if (m_list == nullptr) return;
    if (m_dir == forward) {
      // Visited elements first, then what was not reached, all in front of anything added to
      // the walked list meanwhile.
      m_pending.splice_front(&m_visited);
      m_list->splice_front(&m_pending);
    } else {
      m_list->splice_back(&m_pending);
      m_list->splice_back(&m_visited);
    }
    m_list = nullptr;
  }

 private:
  TLISTNODE* m_list;
  direction m_dir;
  TLISTNODE m_pending;
  TLISTNODE m_visited;
};
