// The list of saved conversations, for other panels that offer it.

export { HistoryList } from "./HistoryList";
